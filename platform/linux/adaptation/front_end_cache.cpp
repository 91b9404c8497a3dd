/*
 * Turns a FrontEndState into checked text and back, and ties that text to one file per source in a
 * user's folder. Saving encodes the state and hands the whole text to replaceCacheFile; loading
 * reads a bounded amount, decodes it and then compares the length with the decoder's own. Encoder
 * and decoder share one fixed line order: header, frames, mean, sum, check. A change to one needs
 * the same change in the other, and a new kHeader so that older files are refused.
 */
#include "platform/linux/adaptation/front_end_cache.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/linux/adaptation/cache_file.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "vantorel-dictation front-end state 1";
constexpr std::size_t kMostFileBytes = 16 * 1024;
constexpr std::size_t kMostCoefficients = 64;
// Far beyond what speech gives (the mean of the first cepstral value, the
// largest, is about 40 to 60; the sum holds at most about 800 frames of it).
constexpr float kMostMean = 1e4f;
constexpr float kMostSum = 1e9f;
constexpr int kMostFrames = 1'000'000;

bool isAbsolutePath(const char* value) { return value && value[0] == '/'; }

void appendNumber(std::string& out, float value) {
    char buffer[32];
    // to_chars gives the shortest text that reads back as the same float and ignores the locale,
    // so no decimal comma can get in.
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

// Numbers separated by single spaces, each finite and within `limit`.
std::optional<std::vector<float>> numbers(std::string_view text, float limit) {
    std::vector<float> values;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        // The first number has no space before it, each later one exactly one. from_chars skips no
        // blanks, so "1 2" gives two values, while "1  2" and a trailing space are refused.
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

std::string frontEndFileName(std::string_view sourceName) { return cacheFileName(sourceName, ".state"); }

std::string encodeFrontEndState(const FrontEndState& state) {
    std::string text(kHeader);
    text += "\nframes " + std::to_string(state.frames) + "\n";
    appendLine(text, "mean", state.mean);
    appendLine(text, "sum", state.sum);
    // The right side is worked out before anything is appended, so the checksum covers the header
    // through the sum line with its line break, but not the check line.
    text += "check " + checksumOf(text) + "\n";
    return text;
}

std::optional<FrontEndState> decodeFrontEndState(std::string_view text) {
    if (text.size() > kMostFileBytes || text.substr(0, kHeader.size()) != kHeader) return std::nullopt;
    std::size_t at = kHeader.size();
    // Without this test a header ending in "state 12" would pass as version 1.
    if (at >= text.size() || text[at] != '\n') return std::nullopt;
    ++at;
    const auto frames = keyedLine(text, at, "frames");
    const auto mean = keyedLine(text, at, "mean");
    const auto sum = keyedLine(text, at, "sum");
    const auto checked = at;
    const auto check = keyedLine(text, at, "check");
    if (!frames || !mean || !sum || !check || at != text.size()) return std::nullopt;
    if (*check != checksumOf(text.substr(0, checked))) return std::nullopt;

    FrontEndState state;
    const auto framesParsed = std::from_chars(frames->data(), frames->data() + frames->size(), state.frames);
    // from_chars stops at the first character that is no digit, so the end is compared too: "12x"
    // parses as 12 and is still refused.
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
    // Built before the next statement moves the folder away.
    auto path = folder / name;
    return FrontEndStateFile(std::move(folder), std::move(path));
}

std::optional<FrontEndState> FrontEndStateFile::load(std::size_t coefficients) const {
    const auto text = readCacheFile(path_, kMostFileBytes);
    if (!text) return std::nullopt;
    auto state = decodeFrontEndState(*text);
    if (!state || state->mean.size() != coefficients) return std::nullopt;
    return state;
}

bool FrontEndStateFile::save(const FrontEndState& state) const {
    // An empty state would give a mean line without values, which numbers() refuses on loading;
    // stopping here keeps it from replacing a usable older file.
    if (state.empty()) return false;
    return replaceCacheFile(folder_, path_, encodeFrontEndState(state));
}

}  // namespace vantorel::linux_platform
