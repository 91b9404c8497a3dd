#include "events/level_meter.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

constexpr double kLater = 1'000'000.0;  // seconds: far past a new meter's 0

// A buffer of `channels` channels whose samples are given per channel.
struct Buffer {
    explicit Buffer(std::vector<std::vector<float>> channels) : samples(std::move(channels)) {
        for (auto& channel : samples) pointers.push_back(channel.data());
    }
    Buffer(std::size_t frames, float value) : Buffer(std::vector<std::vector<float>>{std::vector<float>(frames, value)}) {}
    PcmBuffer pcm() const {
        return {pointers.data(), static_cast<std::uint32_t>(pointers.size()),
                static_cast<std::uint32_t>(samples.empty() ? 0 : samples[0].size())};
    }
    std::vector<std::vector<float>> samples;
    std::vector<const float*> pointers;
};

TEST(LevelMeter, ValuesOfSteadySignals) {
    struct Case {
        float sample;
        double level;
        double tolerance;
    };
    const std::vector<Case> cases = {
        {0.0f, 0.0, 0.0},           // floor 1e-7: -140 dB, below the scale
        {1.0f, 1.0, 0.0},           // 0 dB: 55/43, clamped
        {-1.0f, 1.0, 0.0},
        {0.01f, 15.0 / 43, 1e-5},   // -40 dB
        {0.25f, 0.99904, 1e-4},     // about -12 dB: just under 1
        {0.0025f, 0.0688, 1e-4},    // about -52 dB
        {0.0022f, 0.0, 0.0},        // about -53 dB: 0.043, gated to 0
        {0.00178f, 0.0, 0.0},       // about -55 dB
    };
    for (const auto& c : cases) {
        LevelMeter meter;
        const auto level = meter.level(Buffer(1024, c.sample).pcm(), kLater);
        ASSERT_TRUE(level.has_value()) << c.sample;
        EXPECT_NEAR(*level, c.level, c.tolerance) << c.sample;
        EXPECT_GE(*level, 0.0);
        EXPECT_LE(*level, 1.0);
        EXPECT_TRUE(*level == 0.0 || *level >= 0.05) << c.sample;
    }
    // Just under 1 is not 1: the clamp only takes values above 1.
    LevelMeter meter;
    EXPECT_LT(*meter.level(Buffer(1024, 0.25f).pcm(), kLater), 1.0);
}

TEST(LevelMeter, ComputesInSinglePrecision) {
    // 0.1 summed 1024 times in float drifts from the double result; the level
    // must be the float pipeline's value bit for bit.
    const Buffer buffer(1024, 0.1f);
    float sum = 0.0f;
    for (int i = 0; i < 1024; ++i) sum += 0.1f * 0.1f;
    const float rms = std::sqrt(sum / 1024.0f);
    const float expected = (20.0f * log10f(rms) + 55.0f) / 43.0f;
    LevelMeter meter;
    EXPECT_EQ(*meter.level(buffer.pcm(), kLater), static_cast<double>(expected));
}

TEST(LevelMeter, ThrottlesToThirtyASecond) {
    const Buffer buffer(512, 0.1f);
    LevelMeter meter;
    // Exactly 1/30 s apart (the differences are exact here): both give a level.
    const double k = LevelMeter::kInterval;
    EXPECT_TRUE(meter.level(buffer.pcm(), k).has_value());
    EXPECT_TRUE(meter.level(buffer.pcm(), 2 * k).has_value());
    EXPECT_FALSE(meter.level(buffer.pcm(), 2 * k + 0.020).has_value());
    EXPECT_TRUE(meter.level(buffer.pcm(), 3 * k + 0.001).has_value());
    // A clock set back gives nothing until it is an interval past the last.
    LevelMeter back;
    EXPECT_TRUE(back.level(buffer.pcm(), 100.0).has_value());
    EXPECT_FALSE(back.level(buffer.pcm(), 50.0).has_value());
    EXPECT_FALSE(back.level(buffer.pcm(), 100.01).has_value());
    EXPECT_TRUE(back.level(buffer.pcm(), 100.04).has_value());
    // A time that is not a number gives nothing.
    LevelMeter nan;
    EXPECT_FALSE(nan.level(buffer.pcm(), std::nan("")).has_value());
}

TEST(LevelMeter, BuffersWithoutDataGiveNothingAndDoNotCount) {
    LevelMeter meter;
    const Buffer empty(0, 0.5f);
    EXPECT_FALSE(meter.level(empty.pcm(), kLater).has_value());
    EXPECT_FALSE(meter.level(PcmBuffer{nullptr, 1, 1024}, kLater).has_value());
    // Neither moved the throttle: a buffer at the same moment still counts.
    EXPECT_TRUE(meter.level(Buffer(1024, 0.5f).pcm(), kLater).has_value());
}

TEST(LevelMeter, NotANumberSampleGivesNothingButCounts) {
    std::vector<float> samples(1024, 0.5f);
    samples[100] = std::numeric_limits<float>::quiet_NaN();
    LevelMeter meter;
    EXPECT_FALSE(meter.level(Buffer({samples}).pcm(), kLater).has_value());
    EXPECT_FALSE(meter.level(Buffer(1024, 0.5f).pcm(), kLater + 0.02).has_value());
    EXPECT_TRUE(meter.level(Buffer(1024, 0.5f).pcm(), kLater + 0.04).has_value());
    samples[100] = std::numeric_limits<float>::infinity();
    LevelMeter infinite;
    EXPECT_FALSE(infinite.level(Buffer({samples}).pcm(), kLater).has_value());
}

TEST(LevelMeter, MeasuresChannelZeroOnly) {
    LevelMeter meter;
    const Buffer stereo({std::vector<float>(1024, 0.0f), std::vector<float>(1024, 1.0f)});
    EXPECT_EQ(meter.level(stereo.pcm(), kLater), 0.0);
    LevelMeter left;
    const Buffer leftOnly({std::vector<float>(1024, 1.0f), std::vector<float>(1024, 0.0f)});
    EXPECT_EQ(left.level(leftOnly.pcm(), kLater), 1.0);
}

}  // namespace
}  // namespace vantorel
