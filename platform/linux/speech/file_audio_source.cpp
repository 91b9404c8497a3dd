/*
 * Feeds a file's audio to the recognizer block by block. The first pull checks and opens the file
 * and hands its descriptor to the FFmpeg module, and each pull then reads one block of samples and
 * converts it into the caller's buffer. The flag shared with the caller interrupts the opening as
 * well as the reading, and both then count as the end of the audio, not as a failure.
 */
#include "platform/linux/speech/file_audio_source.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/linux/audio_file/regular_file.h"
#include "platform/linux/loop/module_loader.h"
#include "platform/linux/speech/recognition_errors.h"

namespace vantorel::linux_platform {
namespace {

using OpenAudioFile = decltype(&vantorel_ffmpeg_open_audio_file);

// The module's entry point, looked up once per process.
std::variant<OpenAudioFile, std::string> fileDecoder() {
    static std::once_flag once;
    static std::variant<OpenAudioFile, std::string> entry = std::string();
    // The outcome is kept either way: after a failed load, later files get the same message
    // without another attempt.
    std::call_once(once, [] {
        entry = LoadedModule::entryPoint<OpenAudioFile>(kFfmpegModuleFile,
                                                        "vantorel_ffmpeg_open_audio_file");
    });
    return entry;
}

}  // namespace

FileAudioSource::FileAudioSource(std::filesystem::path path,
                                 std::shared_ptr<const std::atomic<bool>> cancelled)
    : path_(std::move(path)), cancelled_(std::move(cancelled)) {}

std::optional<Error> FileAudioSource::open() {
    auto opened = openRegularFile(path_);
    if (auto* problem = std::get_if<Error>(&opened)) return *problem;
    const int fd = std::get<int>(opened);
    auto decoder = fileDecoder();
    // The descriptor is still ours here, so this path must close it; once passed to the module's
    // function below, it is no longer closed here.
    if (auto* problem = std::get_if<std::string>(&decoder)) {
        ::close(fd);
        return recognizerError(RecognizerError::fileModuleNotLoaded, *problem);
    }
    Error error;
    reader_.reset(std::get<OpenAudioFile>(decoder)(fd, path_.c_str(), cancelled_.get(), &error));
    if (!reader_) return error;
    return std::nullopt;
}

std::optional<Error> FileAudioSource::endedEarly() const {
    return reader_ ? reader_->endedEarly() : std::nullopt;
}

AudioSource::Pull FileAudioSource::pull(std::vector<std::int16_t>& out, Error& error) {
    if (!opened_) {
        // Set before the attempt, so that the file is opened at most once even when that fails.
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
            // The end can still bring samples, so the caller must use `out` on `ended` too.
            if (auto problem = converter_.flush(out)) {
                error = *problem;
                return Pull::failed;
            }
            return Pull::ended;
        // No flush here: what the converter still holds is dropped.
        case AudioFileReader::Status::cancelled: return Pull::ended;
        case AudioFileReader::Status::failed: return Pull::failed;
    }
    return Pull::failed;
}

}  // namespace vantorel::linux_platform
