/*
 * Turns the state learnt for one source into checksummed text and back, and reads or replaces the
 * cache file that holds it. Encoder and decoder share a fixed order of lines, ending with the
 * check line. Decoding first cuts the text into these lines and compares the checksum, then parses
 * the values; the stream lengths come early because they fix how many transform and statistic
 * values must follow. A failure at any step gives no state rather than a partial one.
 */
#include "platform/linux/adaptation/channel_adaptation_file.h"

#include <charconv>
#include <cmath>

#include "platform/linux/adaptation/cache_file.h"

namespace vantorel::linux_platform {
namespace {

constexpr std::string_view kHeader = "vantorel-dictation channel adaptation 1";
constexpr std::size_t kMostFileBytes = 256 * 1024;
constexpr std::size_t kMostStreams = 8;
constexpr int kMostStreamLength = 64;
constexpr std::size_t kMostScores = 256;
constexpr std::uint32_t kMostSampleRate = 1'000'000;
constexpr std::uint32_t kMostChannels = 64;
// Far beyond what speech gives: a transform's values stay near the
// identity's, a score's gain within a few units per frame, and the
// statistics (frames times squared means over variances) below 1e12.
constexpr double kMostTransformValue = 1e4;
constexpr double kMostGain = 1e4;
constexpr double kMostFrames = 1e7;
constexpr double kMostStatistic = 1e18;

// Writes the shortest decimal that gives the same float back, whatever the locale, at the cost of
// double precision. A non-finite value would come out as a word such as inf, which numbers()
// refuses, so the whole state would be rejected on reading.
void appendNumber(std::string& out, double value) {
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value));
    out.append(buffer, written.ptr);
}

void appendNumbers(std::string& out, const std::vector<double>& values) {
    for (double value : values) {
        out += ' ';
        appendNumber(out, value);
    }
}

// Numbers separated by single spaces, each finite and within `limit`.
std::optional<std::vector<double>> numbers(std::string_view text, double limit) {
    std::vector<double> values;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    while (at < end) {
        // A separator is expected before each number but the first. from_chars skips no blanks, so
        // a doubled, leading or trailing space fails, while empty text gives an empty list that
        // callers must catch by its size. It does accept inf and nan, hence the test for finite
        // values.
        if (!values.empty() && *at++ != ' ') return std::nullopt;
        double value = 0;
        const auto parsed = std::from_chars(at, end, value);
        if (parsed.ec != std::errc() || !std::isfinite(value) || std::fabs(value) > limit) return std::nullopt;
        values.push_back(value);
        at = parsed.ptr;
    }
    return values;
}

// The range is tested along with wholeness, so that callers can cast the value to an integer type
// without overflow.
bool wholeNumber(double value, double least, double most) {
    return value >= least && value <= most && std::floor(value) == value;
}

}  // namespace

std::string encodeChannelAdaptation(const ChannelAdaptationState& state) {
    std::string text(kHeader);
    text += "\nformat " + std::to_string(state.format.sampleRate) + " " + std::to_string(state.format.channels);
    text += "\nstreams";
    for (int length : state.streamLengths) text += " " + std::to_string(length);
    text += "\nin-use ";
    text += state.guard.inUse ? "1" : "0";
    text += "\nscores " + std::to_string(state.guard.recent.size());
    for (const auto& score : state.guard.recent) {
        text += ' ';
        appendNumber(text, score.frames);
        text += ' ';
        appendNumber(text, score.gain);
    }
    text += "\ntransform";
    for (std::size_t f = 0; f < state.transform.matrices.size(); ++f) {
        appendNumbers(text, state.transform.matrices[f]);
        appendNumbers(text, state.transform.biases[f]);
    }
    text += "\nstatistics ";
    appendNumber(text, state.statisticsFrames);
    appendNumbers(text, state.statistics);
    text += "\n";
    // The right-hand side is built before it is appended, so the checksum covers everything up to
    // and including the newline of the statistics line.
    text += "check " + checksumOf(text) + "\n";
    return text;
}

std::optional<ChannelAdaptationState> decodeChannelAdaptation(std::string_view text) {
    if (text.size() > kMostFileBytes || text.substr(0, kHeader.size()) != kHeader) return std::nullopt;
    std::size_t at = kHeader.size();
    // The newline must follow at once, so that a header ending in 10 is not taken for version 1.
    if (at >= text.size() || text[at] != '\n') return std::nullopt;
    ++at;
    const auto format = keyedLine(text, at, "format");
    const auto streams = keyedLine(text, at, "streams");
    const auto inUse = keyedLine(text, at, "in-use");
    const auto scores = keyedLine(text, at, "scores");
    const auto transform = keyedLine(text, at, "transform");
    const auto statistics = keyedLine(text, at, "statistics");
    // Marks the end of the text the checksum covers, before the check line is read. Comparing at
    // with the text's size below refuses anything after that line.
    const auto checked = at;
    const auto check = keyedLine(text, at, "check");
    if (!format || !streams || !inUse || !scores || !transform || !statistics || !check || at != text.size())
        return std::nullopt;
    if (*check != checksumOf(text.substr(0, checked))) return std::nullopt;

    ChannelAdaptationState state;
    const auto formatValues = numbers(*format, kMostSampleRate);
    if (!formatValues || formatValues->size() != 2 || !wholeNumber((*formatValues)[0], 1, kMostSampleRate) ||
        !wholeNumber((*formatValues)[1], 1, kMostChannels))
        return std::nullopt;
    state.format = {static_cast<std::uint32_t>((*formatValues)[0]), static_cast<std::uint32_t>((*formatValues)[1])};

    const auto lengths = numbers(*streams, kMostStreamLength);
    if (!lengths || lengths->empty() || lengths->size() > kMostStreams) return std::nullopt;
    // A stream of length n has an n by n matrix and a bias of n, and for each of its n rows
    // (n+1)(n+2)/2 + n+1 statistics. For n = 13 that is 169 + 13 = 182 transform values and 13 *
    // (105 + 14) = 1547 statistics.
    std::size_t transformValues = 0, statisticValues = 0;
    for (double length : *lengths) {
        if (!wholeNumber(length, 1, kMostStreamLength)) return std::nullopt;
        const auto n = static_cast<std::size_t>(length);
        state.streamLengths.push_back(static_cast<int>(n));
        transformValues += n * n + n;
        statisticValues += n * ((n + 1) * (n + 2) / 2 + n + 1);
    }

    if (*inUse != "0" && *inUse != "1") return std::nullopt;
    state.guard.inUse = *inUse == "1";
    // The first number counts the pairs of frames and gain after it: 2 scores make 5 numbers, no
    // scores a single 0. The count is range-checked before the cast, and kMostGain limits frames
    // as well as gains.
    const auto scoreValues = numbers(*scores, kMostGain);
    if (!scoreValues || scoreValues->empty() || !wholeNumber((*scoreValues)[0], 0, kMostScores) ||
        scoreValues->size() != 1 + 2 * static_cast<std::size_t>((*scoreValues)[0]))
        return std::nullopt;
    for (std::size_t i = 1; i < scoreValues->size(); i += 2) {
        const double frames = (*scoreValues)[i];
        if (!(frames > 0)) return std::nullopt;
        state.guard.recent.push_back({frames, (*scoreValues)[i + 1]});
    }

    const auto transformNumbers = numbers(*transform, kMostTransformValue);
    if (!transformNumbers || transformNumbers->size() != transformValues) return std::nullopt;
    // The values lie stream after stream, matrix before bias: with lengths of 13, the first matrix
    // takes 0 to 168, its bias 169 to 181, and the next matrix starts at 182. The size check above
    // keeps these ranges inside the list.
    std::size_t next = 0;
    for (int length : state.streamLengths) {
        const auto n = static_cast<std::size_t>(length);
        state.transform.matrices.emplace_back(transformNumbers->begin() + static_cast<std::ptrdiff_t>(next),
                                              transformNumbers->begin() + static_cast<std::ptrdiff_t>(next + n * n));
        next += n * n;
        state.transform.biases.emplace_back(transformNumbers->begin() + static_cast<std::ptrdiff_t>(next),
                                            transformNumbers->begin() + static_cast<std::ptrdiff_t>(next + n));
        next += n;
    }

    auto statisticNumbers = numbers(*statistics, kMostStatistic);
    if (!statisticNumbers || statisticNumbers->size() != 1 + statisticValues) return std::nullopt;
    state.statisticsFrames = statisticNumbers->front();
    if (!(state.statisticsFrames >= 0) || state.statisticsFrames > kMostFrames) return std::nullopt;
    state.statistics.assign(statisticNumbers->begin() + 1, statisticNumbers->end());
    return state;
}

std::optional<ChannelAdaptationFile> ChannelAdaptationFile::forSource(std::filesystem::path folder,
                                                                      std::string_view sourceName) {
    const auto name = cacheFileName(sourceName, ".adaptation");
    if (name.empty()) return std::nullopt;
    // Joined before the folder is moved from below.
    auto path = folder / name;
    return ChannelAdaptationFile(std::move(folder), std::move(path));
}

std::optional<ChannelAdaptationState> ChannelAdaptationFile::load() const {
    const auto text = readCacheFile(path_, kMostFileBytes);
    if (!text) return std::nullopt;
    return decodeChannelAdaptation(*text);
}

bool ChannelAdaptationFile::save(std::string_view encoded) const {
    // Empty text is refused before it can replace the saved state.
    if (encoded.empty()) return false;
    return replaceCacheFile(folder_, path_, encoded);
}

}  // namespace vantorel::linux_platform
