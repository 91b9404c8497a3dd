// Conversion of mono float audio at any rate to what the recognizer takes:
// 16 kHz, mono, signed 16-bit. Resampling is libsoxr's; audio already at
// 16 kHz is only rescaled. One converter per stream, used on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"

struct soxr;

namespace vantorel::linux_platform {

inline constexpr double kRecognizerSampleRate = 16000.0;

class PcmConverter {
public:
    PcmConverter() = default;
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // Appends the converted form of `frames` samples at `sampleRate` to `out`.
    // A change of rate between calls drains the previous resampler first.
    std::optional<Error> convert(const float* samples, std::size_t frames, double sampleRate,
                                 std::vector<std::int16_t>& out);

    // End of the stream: appends what the resampler still holds.
    std::optional<Error> flush(std::vector<std::int16_t>& out);

private:
    void appendScaled(const float* samples, std::size_t count, std::vector<std::int16_t>& out);

    soxr* resampler_ = nullptr;  // owned; none while the rate is 16 kHz
    double rate_ = 0;
    std::vector<float> scratch_;
};

// Adds the channels of one frame range into mono: the mean of the channels.
// `channels` holds `channelCount` pointers to at least `frames` samples.
void mixToMono(const float* const* channels, std::uint32_t channelCount, std::size_t firstFrame,
               std::size_t frames, float* out);

}  // namespace vantorel::linux_platform
