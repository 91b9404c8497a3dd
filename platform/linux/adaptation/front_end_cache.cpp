#include "platform/linux/adaptation/front_end_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "vantorel-dictation front-end state 1";
constexpr std::size_t kMostFileBytes = 16 * 1024;
constexpr std::size_t kMostCoefficients = 64;
constexpr std::size_t kMostReadableNameChars = 64;
// Far beyond what speech gives (the mean of the first cepstral value, the
// largest, is about 40 to 60; the sum holds at most about 800 frames of it).
constexpr float kMostMean = 1e4f;
constexpr float kMostSum = 1e9f;
constexpr int kMostFrames = 1'000'000;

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
    for (int i = 15; i >= 0; --i, value >>= 4) text[i] = kDigits[value & 0xf];
    return text;
}

bool isAbsolutePath(const char* value) { return value && value[0] == '/'; }

void appendNumber(std::string& out, float value) {
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, written.ptr);
}

void appendLine(std::string& out, std::string_view key, const std::vector<float>& values) {
    out += key;
    for (float value : values) {
        out += ' ';
        appendNumber(out, value);
    }
    out += '\n';
}

// The line after `key` and a space, up to its line feed; `at` moves past it.
std::optional<std::string_view> field(std::string_view text, std::size_t& at, std::string_view key) {
    const auto end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;
    const auto line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
        return std::nullopt;
    return line.substr(key.size() + 1);
}

// Numbers separated by single spaces, each finite and within `limit`.
std::optional<std::vector<float>> numbers(std::string_view text, float limit) {
    std::vector<float> values;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        if (!values.empty() && *at++ != ' ') return std::nullopt;
        float value = 0;
        const auto parsed = std::from_chars(at, end, value);
        if (parsed.ec != std::errc() || !std::isfinite(value) || std::fabs(value) > limit) return std::nullopt;
        values.push_back(value);
        if (values.size() > kMostCoefficients) return std::nullopt;
        at = parsed.ptr;
    }
    if (values.empty()) return std::nullopt;
    return values;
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

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::optional<fs::path> frontEndCacheFolder(const char* xdgCacheHome, const char* home) {
    // The base directory convention: a relative XDG_CACHE_HOME is invalid
    // and ignored.
    if (isAbsolutePath(xdgCacheHome)) return fs::path(xdgCacheHome) / "vantorel-dictation";
    if (isAbsolutePath(home)) return fs::path(home) / ".cache" / "vantorel-dictation";
    return std::nullopt;
}

std::optional<fs::path> userFrontEndCacheFolder() {
    return frontEndCacheFolder(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

std::string frontEndFileName(std::string_view sourceName) {
    if (sourceName.empty()) return {};
    // A readable part for the person who looks into the folder, and a hash
    // of the whole name that keeps names apart which read the same.
    std::string name;
    for (unsigned char c : sourceName.substr(0, kMostReadableNameChars)) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += safe ? static_cast<char>(c) : '_';
    }
    return name + "-" + hex(fnv1a(sourceName)) + ".state";
}

std::string encodeFrontEndState(const FrontEndState& state) {
    std::string text(kHeader);
    text += "\nframes " + std::to_string(state.frames) + "\n";
    appendLine(text, "mean", state.mean);
    appendLine(text, "sum", state.sum);
    text += "check " + hex(fnv1a(text)) + "\n";
    return text;
}

std::optional<FrontEndState> decodeFrontEndState(std::string_view text) {
    if (text.size() > kMostFileBytes || text.substr(0, kHeader.size()) != kHeader) return std::nullopt;
    std::size_t at = kHeader.size();
    if (at >= text.size() || text[at] != '\n') return std::nullopt;
    ++at;
    const auto frames = field(text, at, "frames");
    const auto mean = field(text, at, "mean");
    const auto sum = field(text, at, "sum");
    const auto checked = at;
    const auto check = field(text, at, "check");
    if (!frames || !mean || !sum || !check || at != text.size()) return std::nullopt;
    if (*check != hex(fnv1a(text.substr(0, checked)))) return std::nullopt;

    FrontEndState state;
    const auto framesParsed = std::from_chars(frames->data(), frames->data() + frames->size(), state.frames);
    if (framesParsed.ec != std::errc() || framesParsed.ptr != frames->data() + frames->size() || state.frames < 0 ||
        state.frames > kMostFrames)
        return std::nullopt;
    auto means = numbers(*mean, kMostMean);
    auto sums = numbers(*sum, kMostSum);
    if (!means || !sums || means->size() != sums->size()) return std::nullopt;
    state.mean = std::move(*means);
    state.sum = std::move(*sums);
    return state;
}

std::optional<FrontEndStateFile> FrontEndStateFile::forSource(fs::path folder, std::string_view sourceName) {
    const auto name = frontEndFileName(sourceName);
    if (name.empty()) return std::nullopt;
    auto path = folder / name;
    return FrontEndStateFile(std::move(folder), std::move(path));
}

std::optional<FrontEndState> FrontEndStateFile::load(std::size_t coefficients) const {
    // Not blocking: a named pipe put in the file's place must not hold the
    // dictation.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
        static_cast<std::size_t>(info.st_size) <= kMostFileBytes) {
        // One byte more than the size: a file that grew meanwhile reads as
        // too long or as a bad check, never as a cut one.
        text.resize(static_cast<std::size_t>(info.st_size) + 1);
        std::size_t got = 0;
        while (got < text.size()) {
            const auto count = ::read(fd, text.data() + got, text.size() - got);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            got += static_cast<std::size_t>(count);
        }
        text.resize(got);
    }
    ::close(fd);
    auto state = decodeFrontEndState(text);
    if (!state || state->mean.size() != coefficients) return std::nullopt;
    return state;
}

bool FrontEndStateFile::save(const FrontEndState& state) const {
    if (state.empty() || !makeFolder(folder_)) return false;
    // A name of this process's own: two dictations saving the same source at
    // once each rename a whole file.
    static std::atomic<unsigned> counter{0};
    const fs::path temporary =
        path_.string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // No fsync: after a crash a file cut short fails its check and is
    // ignored, which costs no more than the state it held; a sync could hold
    // up the final result for a long time on a busy disk.
    const bool written = writeAll(fd, encodeFrontEndState(state));
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace vantorel::linux_platform
