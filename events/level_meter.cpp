#include "events/level_meter.h"

#include <algorithm>
#include <cmath>

namespace vantorel {

static_assert(LevelMeter::kInterval == 1.0 / 30.0);

std::optional<double> LevelMeter::level(const PcmBuffer& buffer, double now) {
    const double sinceLast = now - lastEmit;
    if (std::isnan(sinceLast) || sinceLast < kInterval) return std::nullopt;
    if (!buffer.floatChannelData || buffer.channelCount == 0 || !buffer.floatChannelData[0])
        return std::nullopt;
    if (buffer.frameLength == 0) return std::nullopt;

    // From here the buffer counts for the throttle, even if it yields nothing.
    lastEmit = now;

    // Single precision throughout, as the host's meter scale was tuned with it.
    const float* samples = buffer.floatChannelData[0];
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < buffer.frameLength; ++i) sum += samples[i] * samples[i];
    const float rms = std::sqrt(sum / static_cast<float>(buffer.frameLength));
    if (!std::isfinite(rms)) return std::nullopt;

    const float decibels = 20.0f * log10f(std::max(rms, 1e-7f));
    const float scaled = (decibels + 55.0f) / 43.0f;
    if (scaled <= 0.0f) return 0.0;
    if (scaled > 1.0f) return 1.0;
    if (scaled < 0.05f) return 0.0;
    return static_cast<double>(scaled);
}

}  // namespace vantorel
