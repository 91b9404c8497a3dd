#include "platform/linux/adaptation/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMostReadableNameChars = 64;

std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string hex(std::uint64_t value) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xf];
    return text;
}

// Makes each missing part of `folder` as the user's alone.
bool makeFolder(const fs::path& folder) {
    fs::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::string_view> keyedLine(std::string_view text, std::size_t& at, std::string_view key) {
    const auto end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const auto line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
        return std::nullopt;
    return line.substr(key.size() + 1);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string cacheFileName(std::string_view sourceName, std::string_view extension) {
    if (sourceName.empty()) return {};
    // A readable part for the person who looks into the folder, and a hash
    // of the whole name that keeps names apart which read the same.
    std::string name;
    for (unsigned char c : sourceName.substr(0, kMostReadableNameChars)) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += safe ? static_cast<char>(c) : '_';
    }
    return name + "-" + hex(fnv1a(sourceName)) + std::string(extension);
}

std::string checksumOf(std::string_view bytes) { return hex(fnv1a(bytes)); }

std::optional<std::string> readCacheFile(const fs::path& path, std::size_t mostBytes) {
    // Not blocking: a named pipe put in the file's place must not hold the
    // dictation.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
        static_cast<std::size_t>(info.st_size) <= mostBytes) {
        // One byte more than the size: a file that grew meanwhile reads as
        // too long or as a bad check, never as a cut one.
        text.emplace(static_cast<std::size_t>(info.st_size) + 1, '\0');
        std::size_t got = 0;
        while (got < text->size()) {
            const auto count = ::read(fd, text->data() + got, text->size() - got);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            got += static_cast<std::size_t>(count);
        }
        text->resize(got);
        if (got > mostBytes) text.reset();
    }
    ::close(fd);
    return text;
}

bool replaceCacheFile(const fs::path& folder, const fs::path& path, std::string_view text) {
    if (!makeFolder(folder)) return false;
    // A name of this process's own: two dictations saving the same source at
    // once each rename a whole file.
    static std::atomic<unsigned> counter{0};
    const fs::path temporary =
        path.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // No fsync: after a crash a file cut short fails its check and is
    // ignored, which costs no more than the state it held; a sync could hold
    // up the final result for a long time on a busy disk.
    const bool written = writeAll(fd, text);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace vantorel::linux_platform
