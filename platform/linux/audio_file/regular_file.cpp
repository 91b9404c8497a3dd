/*
 * Turns a path into an open descriptor for a regular file, or into an error whose text begins with
 * that path. The kind of file is checked by path, then the file is opened, then the check is
 * repeated on the descriptor itself. Both checks share one classification, while failed system
 * calls are mapped from their errno value.
 */
#include "platform/linux/audio_file/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/audio_file/audio_file_errors.h"

namespace vantorel::linux_platform {
namespace {

Error openError(int code, const std::filesystem::path& path) {
    const std::string reason = path.string() + ": " + std::strerror(code);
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

// An empty result means a regular file. stat follows symbolic links, so a link is judged by its
// target.
std::optional<Error> kindError(const struct stat& info, const std::filesystem::path& path) {
    if (S_ISDIR(info.st_mode)) return audioFileError(AudioFileError::isDirectory, path.string() + ": a folder");
    if (!S_ISREG(info.st_mode))
        return audioFileError(AudioFileError::notRegularFile, path.string() + ": not a regular file");
    return std::nullopt;
}

}  // namespace

std::variant<int, Error> openRegularFile(const std::filesystem::path& path) {
    // Look before opening: opening a named pipe waits for a writer, and
    // opening some devices does something.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return openError(errno, path);
    if (auto problem = kindError(before, path)) return *problem;
    // If a pipe has taken the file's place since the check, O_NONBLOCK lets the open return
    // without waiting for a writer.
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

}  // namespace vantorel::linux_platform
