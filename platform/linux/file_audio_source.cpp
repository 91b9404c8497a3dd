/*
 * Reads a sound file as 16-bit samples, opening it on the first pull. Opening checks that the path
 * is a regular file, then hands its descriptor to the decoder module, which returns a reader. Each
 * pull takes one batch from the reader into mono_ and converts it into the caller's buffer.
 * Failures at any stage reach the caller as an Error with Pull::failed.
 */
#include "platform/linux/file_audio_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/linux/module_loader.h"
#include "platform/linux/recognition_errors.h"

namespace vantorel::linux_platform {
namespace {

using OpenAudioFile = decltype(&vantorel_ffmpeg_open_audio_file);

// The module's entry point, looked up once per process.
std::variant<OpenAudioFile, std::string> fileDecoder() {
    // A failed lookup is kept too: later callers get the same message, and the module is not tried
    // again.
    static std::once_flag once;
    static std::variant<OpenAudioFile, std::string> entry = std::string();
    std::call_once(once, [] {
        entry = LoadedModule::entryPoint<OpenAudioFile>(kFfmpegModuleFile,
                                                        "vantorel_ffmpeg_open_audio_file");
    });
    return entry;
}

Error openError(int code, const std::filesystem::path& path) {
    const std::string reason = path.string() + ": " + std::strerror(code);
    // A path that leads nowhere counts as not found, whether through a missing folder, an overlong
    // name or a loop of symbolic links. Codes not listed become unreadable.
    switch (code) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return audioFileError(AudioFileError::notFound, reason);
        case EACCES:
        case EPERM: return audioFileError(AudioFileError::permissionDenied, reason);
        case EISDIR: return audioFileError(AudioFileError::isDirectory, reason);
        default: return audioFileError(AudioFileError::unreadable, reason);
    }
}

std::optional<Error> kindError(const struct stat& info, const std::filesystem::path& path) {
    if (S_ISDIR(info.st_mode)) return audioFileError(AudioFileError::isDirectory, path.string() + ": a folder");
    if (!S_ISREG(info.st_mode))
        return audioFileError(AudioFileError::notRegularFile, path.string() + ": not a regular file");
    return std::nullopt;
}

}  // namespace

// On success the caller owns the descriptor and must close it.
std::variant<int, Error> openRegularFile(const std::filesystem::path& path) {
    // Look before opening: opening a named pipe waits for a writer, and
    // opening some devices does something.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return openError(errno, path);
    if (auto problem = kindError(before, path)) return *problem;
    // O_NONBLOCK keeps this from hanging if a pipe has taken the file's place since the check,
    // O_NOCTTY keeps a terminal from becoming the controlling one, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return openError(errno, path);
    // The path may have been swapped for something else in between.
    struct stat after {};
    if (::fstat(fd, &after) != 0) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        ::close(fd);
        return openError(code, path);
    }
    if (auto problem = kindError(after, path)) {
        ::close(fd);
        return *problem;
    }
    return fd;
}

FileAudioSource::FileAudioSource(std::filesystem::path path,
                                 std::shared_ptr<const std::atomic<bool>> cancelled)
    : path_(std::move(path)), cancelled_(std::move(cancelled)) {}

std::optional<Error> FileAudioSource::open() {
    auto opened = openRegularFile(path_);
    if (auto* problem = std::get_if<Error>(&opened)) return *problem;
    const int fd = std::get<int>(opened);
    // Looked up only after the file has passed its checks, so a wrong path is reported as such
    // even when the module cannot be loaded.
    auto decoder = fileDecoder();
    if (auto* problem = std::get_if<std::string>(&decoder)) {
        ::close(fd);
        return recognizerError(RecognizerError::fileModuleNotLoaded, *problem);
    }
    Error error;
    // The descriptor is not touched here after this call, whether or not a reader comes back.
    reader_.reset(std::get<OpenAudioFile>(decoder)(fd, path_.c_str(), cancelled_.get(), &error));
    if (!reader_) return error;
    return std::nullopt;
}

AudioSource::Pull FileAudioSource::pull(std::vector<std::int16_t>& out, Error& error) {
    if (!opened_) {
        // Set before the attempt, so opening is tried only once. If it does not succeed there is
        // no reader, and the caller must stop pulling.
        opened_ = true;
        if (auto problem = open()) {
            // A finish or cancel that interrupted the opening is no failure:
            // there is simply nothing more to read.
            if (cancelled_->load()) return Pull::ended;
            error = *problem;
            return Pull::failed;
        }
    }
    mono_.clear();
    switch (reader_->read(mono_, error)) {
        case AudioFileReader::Status::audio:
            if (auto problem = converter_.convert(mono_.data(), mono_.size(), reader_->sampleRate(), out)) {
                error = *problem;
                return Pull::failed;
            }
            return Pull::audio;
        case AudioFileReader::Status::end:
            // The converter may still hold samples at the end of the file. They are written to out
            // here, so the caller must use out even when the result is Pull::ended.
            if (auto problem = converter_.flush(out)) {
                error = *problem;
                return Pull::failed;
            }
            return Pull::ended;
        // No flush here: after a cancel, samples still held in the converter are dropped.
        case AudioFileReader::Status::cancelled: return Pull::ended;
        case AudioFileReader::Status::failed: return Pull::failed;
    }
    return Pull::failed;
}

}  // namespace vantorel::linux_platform
