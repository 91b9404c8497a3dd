/*
 * Checks how float audio becomes 16-bit samples at 16 kHz, first by PcmConverter and then by
 * LiveAudioRequest, which takes buffers until drain hands their samples over. The converter tests
 * pass pieces to convert and then call flush, which gives out what the resampler still holds. Both
 * calls add to the same vector, so a test can judge the output as a whole. A call that succeeds
 * returns an empty error, hence ASSERT_FALSE around each.
 */
#include "platform/linux/speech/pcm_converter.h"

#include <cmath>

#include <gtest/gtest.h>

#include "platform/linux/speech/live_audio_request.h"
#include "platform/linux/speech/recognition_errors.h"

namespace vantorel::linux_platform {
namespace {

std::vector<float> tone(double rate, double seconds, double frequency = 440) {
    std::vector<float> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * frequency * i / rate));
    return samples;
}

TEST(PcmConverter, SixteenKilohertzIsOnlyRescaledAndClipped) {
    PcmConverter converter;
    // The scale is 32768, so 0.5 gives 16384, while 1.0 would give 32768 and is clipped to 32767.
    // NaN has no nearest sample and must come out as silence.
    const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, NAN, -NAN, INFINITY, -INFINITY};
    std::vector<std::int16_t> out;
    ASSERT_FALSE(converter.convert(samples.data(), samples.size(), 16000, out));
    ASSERT_FALSE(converter.flush(out));
    EXPECT_EQ(out, (std::vector<std::int16_t>{0, 16384, -16384, 32767, -32768, 32767, -32768, 0, 0, 32767, -32768}));
}

TEST(PcmConverter, OtherRatesComeOutAtSixteenKilohertzWithTheirLength) {
    for (double rate : {4000.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0}) {
        PcmConverter converter;
        const auto input = tone(rate, 2.0);
        std::vector<std::int16_t> out;
        // In uneven pieces, as a capture or a decoder hands them over.
        for (std::size_t at = 0; at < input.size();) {
            // Piece lengths run 333, 666, 1332, 664 and so on; the min cuts the last one to what
            // is left.
            const std::size_t count = std::min<std::size_t>(input.size() - at, 333 + at % 1000);
            ASSERT_FALSE(converter.convert(input.data() + at, count, rate, out));
            at += count;
        }
        ASSERT_FALSE(converter.flush(out));
        // Two seconds at 16000 samples per second; the margin of 2 leaves room for rounding at the
        // ends.
        EXPECT_NEAR(static_cast<double>(out.size()), 32000.0, 2.0) << rate;
        // The tone keeps its level: the peak of a 0.5 sine.
        std::int16_t peak = 0;
        for (auto s : out) peak = std::max<std::int16_t>(peak, static_cast<std::int16_t>(std::abs(s)));
        EXPECT_NEAR(peak, 16384, 400) << rate;
    }
}

TEST(PcmConverter, ALongPieceComesOutWholeAtOnce) {
    // Far more output than one resampler call gives: none of it may stay
    // behind inside the resampler until a later piece or the flush.
    for (double rate : {4000.0, 8000.0}) {
        PcmConverter converter;
        const auto input = tone(rate, 10.0);
        std::vector<std::int16_t> out;
        ASSERT_FALSE(converter.convert(input.data(), input.size(), rate, out));
        // Checked before the flush, which would otherwise hide samples left behind. The 1000
        // samples allowed are 62.5 ms.
        EXPECT_GT(out.size(), 160000u - 1000u) << rate;  // the filter's delay at most
        ASSERT_FALSE(converter.flush(out));
        EXPECT_NEAR(static_cast<double>(out.size()), 160000.0, 2.0) << rate;
    }
}

TEST(PcmConverter, RateWithoutMeaningIsAnError) {
    PcmConverter converter;
    const float sample = 0;
    std::vector<std::int16_t> out;
    // NaN compares false with every number, so a test for rate <= 0 alone would let it through.
    for (double rate : {0.0, -1.0, std::nan("")}) {
        auto problem = converter.convert(&sample, 1, rate, out);
        ASSERT_TRUE(problem) << rate;
        EXPECT_EQ(problem->domain, kRecognizerErrorDomain);
        EXPECT_EQ(problem->code, static_cast<int>(RecognizerError::liveAudioUnusable));
    }
}

TEST(LiveAudioRequest, MixesChannelsKeepsOrderAndEndsAfterTheLastBuffer) {
    LiveAudioRequest request;
    std::vector<float> left = {0.5f, 0.25f, 0.0f}, right = {0.5f, -0.25f, 1.0f};
    const float* channels[] = {left.data(), right.data()};
    // Channels are averaged: (0.5 + 0.5) / 2 gives 16384, (0.25 - 0.25) / 2 gives 0, (0 + 1) / 2
    // gives 16384. The next buffer has one channel and two frames, hence 16384 and 8192.
    request.append(PcmBuffer{channels, 2, 3, 16000});
    request.append(PcmBuffer{channels, 1, 2, 16000});
    request.append(PcmBuffer{nullptr, 2, 3, 16000});  // no float data: nothing to hear
    request.endAudio();
    request.append(PcmBuffer{channels, 2, 3, 16000});  // after the end: ignored
    std::vector<std::int16_t> out;
    bool ended = false;
    ASSERT_FALSE(request.drain(out, ended));
    EXPECT_TRUE(ended);
    EXPECT_EQ(out, (std::vector<std::int16_t>{16384, 0, 16384, 16384, 8192}));
}

TEST(LiveAudioRequest, AFullRingDropsWholeBuffersAndCountsThem) {
    LiveAudioRequest request;
    std::vector<float> samples(4096, 0.1f);
    const float* channels[] = {samples.data()};
    std::size_t appended = 0;
    for (; appended < LiveAudioRequest::kRingFrames / 4096 + 3; ++appended)
        request.append(PcmBuffer{channels, 1, 4096, 16000});
    // Nothing drains during the loop, so the last three buffers find no room: 3 * 4096 = 12288
    // frames dropped.
    EXPECT_EQ(request.droppedFrames(), 4096u * (appended - LiveAudioRequest::kRingFrames / 4096));
    std::vector<std::int16_t> out;
    bool ended = true;
    ASSERT_FALSE(request.drain(out, ended));
    EXPECT_FALSE(ended);
    // At 16000 Hz one frame in is one sample out, so delivered and dropped frames must add up to
    // all that were appended.
    EXPECT_EQ(out.size() + request.droppedFrames(), appended * 4096);
}

}  // namespace
}  // namespace vantorel::linux_platform
