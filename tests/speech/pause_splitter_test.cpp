// The pause splitter on made-up signals: a tone stands for speech, faint
// noise for a pause.
#include "platform/linux/speech/pause_splitter.h"

#include <cmath>
#include <numeric>
#include <string>

#include <gtest/gtest.h>

namespace vantorel::linux_platform {
namespace {

// One part of a made-up signal; signalOf turns it into seconds * 16000 samples.
struct Stretch {
    bool tone;
    double seconds;
};

// Tone at `level` (peak, of 32767) where `tone`, else noise about 40 dB
// below it.
std::vector<std::int16_t> signalOf(const std::vector<Stretch>& stretches, double level = 8000) {
    std::vector<std::int16_t> samples;
    // A fixed seed and unsigned wraparound give the same noise on every run, so the expected piece
    // lengths hold exactly.
    std::uint32_t noise = 12345;
    for (const auto& stretch : stretches) {
        const auto count = static_cast<std::size_t>(std::lround(stretch.seconds * 16000));
        for (std::size_t i = 0; i < count; ++i) {
            noise = noise * 1664525u + 1013904223u;
            // The upper 16 bits are scaled to -0.5..0.5 and then by level / 50: at level 8000 the
            // noise stays within 80, a hundredth of the tone's peak. At level 32000 tone and noise
            // together reach at most 32320, which still fits 16 bits.
            const double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * level / 50;
            const double tone = stretch.tone ? level * std::sin(2 * M_PI * 440.0 * i / 16000.0) : 0.0;
            samples.push_back(static_cast<std::int16_t>(std::lround(tone + hiss)));
        }
    }
    return samples;
}

// Feeds the samples in blocks of `step`, the last one shorter if need be, then collects the
// remainder with finish(). `step` must not be 0 unless there are no samples, or the loop would not
// advance.
std::vector<PauseSplitter::Piece> split(const std::vector<std::int16_t>& samples, std::size_t step) {
    PauseSplitter splitter;
    std::vector<PauseSplitter::Piece> pieces;
    for (std::size_t at = 0; at < samples.size(); at += step)
        splitter.append(samples.data() + at, std::min(step, samples.size() - at), pieces);
    splitter.finish(pieces);
    return pieces;
}

std::vector<Stretch> repeated(const std::vector<Stretch>& pattern, int times) {
    std::vector<Stretch> stretches;
    for (int i = 0; i < times; ++i) stretches.insert(stretches.end(), pattern.begin(), pattern.end());
    return stretches;
}

TEST(PauseSplitter, CutsInsidePausesOfAtLeastAThirdOfASecond) {
    struct Case {
        std::string name;
        std::vector<Stretch> stretches;
        std::vector<double> pieceSeconds;
        double level = 8000;
    };
    // A cut falls 0.15 s into a pause of 0.3 s or more, however long it lasts: 6 s of tone and a
    // 20 s pause give 6 + 0.15 = 6.15, and the other 25.85 of the 32 s follow. The 0.2 s pause
    // from 29.8 to 30.0 is cut in its middle, at 29.9.
    const std::vector<Case> cases = {
        {"no pause", {{true, 20}}, {20}},
        {"no pause, longer than a piece: cut at the limit", {{true, 45}}, {30, 15}},
        {"pause at the start", {{false, 2}, {true, 20}}, {22}},
        {"many short pauses", repeated({{true, 0.8}, {false, 0.2}}, 25), {25}},
        {"many short pauses, longer than a piece: the latest one near the limit",
         repeated({{true, 0.8}, {false, 0.2}}, 40), {29.9, 10.1}},
        {"a pause shorter than the threshold", {{true, 6}, {false, 0.25}, {true, 6}}, {12.25}},
        {"a pause at the threshold", {{true, 6}, {false, 0.3}, {true, 6}}, {6.15, 6.15}},
        {"a pause too early for a piece of its own",
         {{true, 3}, {false, 1}, {true, 3}, {false, 1}, {true, 3}}, {7.15, 3.85}},
        {"one very long pause: the next piece starts in it", {{true, 6}, {false, 20}, {true, 6}}, {6.15, 25.85}},
        {"a faint recording", {{true, 6}, {false, 0.5}, {true, 6}}, {6.15, 6.35}, 60},
        {"a loud recording", {{true, 6}, {false, 0.5}, {true, 6}}, {6.15, 6.35}, 32000},
    };
    for (const auto& c : cases) {
        const auto samples = signalOf(c.stretches, c.level);
        // Fed at once and in odd small steps: the same pieces.
        for (std::size_t step : {samples.size(), std::size_t{997}}) {
            const auto pieces = split(samples, step);
            std::vector<double> seconds;
            std::vector<std::int16_t> joined;
            for (const auto& piece : pieces) {
                // 160 samples are a hundredth of a second: 98400 samples give 615, then 6.15.
                // Rounding first makes the exact comparison with the literals possible.
                seconds.push_back(std::round(piece.size() / 160.0) / 100.0);
                joined.insert(joined.end(), piece.begin(), piece.end());
            }
            EXPECT_EQ(seconds, c.pieceSeconds) << c.name << ", steps of " << step;
            EXPECT_EQ(joined, samples) << c.name << ": audio lost or reordered";
        }
    }
}

TEST(PauseSplitter, HoldsNoMoreThanOnePiece) {
    PauseSplitter splitter;
    std::vector<PauseSplitter::Piece> pieces;
    const auto minute = signalOf({{true, 60}});
    for (int round = 0; round < 5; ++round) {
        splitter.append(minute.data(), minute.size(), pieces);
        // The tone has no pause, so only the 30 s limit can cut it. Five minutes make ten pieces,
        // all handed out by append() without a finish().
        EXPECT_LE(splitter.buffered(), 30u * 16000u);
    }
    EXPECT_EQ(pieces.size(), 10u);
    PauseSplitter empty;
    std::vector<PauseSplitter::Piece> none;
    // Finishing without any audio must not produce an empty piece.
    empty.finish(none);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace vantorel::linux_platform
