#include "platform/linux/speech/keeping_pace.h"

#include <algorithm>

namespace vantorel::linux_platform {
namespace {

constexpr double kSamplesPerSecond = 16000;
// The quick search takes about half the full one's time (measured: 0.45 of
// it on a quiet machine, 0.47 with its cores busy).
constexpr double kQuickShareOfFullPace = 0.5;
// Weights of a measurement: its share of this much speech.
constexpr double kMemorySamples = 3 * kSamplesPerSecond;

}  // namespace

void PaceKeeper::measured(Search search, double seconds, std::size_t samples) {
    if (samples == 0) return;
    Measure& measure = search == Search::full ? full_ : quick_;
    const double pace = seconds * kSamplesPerSecond / static_cast<double>(samples);
    const double weight = std::min(1.0, static_cast<double>(samples) / kMemorySamples);
    measure.secondsPerSecond =
        measure.known() ? measure.secondsPerSecond + weight * (pace - measure.secondsPerSecond) : pace;
}

std::optional<double> PaceKeeper::fullPace(Search current) const {
    // The other search's pace may be from before the machine got busy, or
    // quiet again.
    const bool quickFirst = current == Search::quick;
    for (const bool quick : {quickFirst, !quickFirst}) {
        const Measure& measure = quick ? quick_ : full_;
        if (measure.known()) return measure.secondsPerSecond / (quick ? kQuickShareOfFullPace : 1.0);
    }
    return std::nullopt;
}

double PaceKeeper::expectedFullPace(Search current) const {
    return fullPace(current).value_or(settings_.unmeasuredFullPace);
}

bool PaceKeeper::behind(Search current, std::size_t waitingSamples) const {
    return static_cast<double>(waitingSamples) / kSamplesPerSecond * expectedFullPace(current) >
           settings_.behindSeconds;
}

Search PaceKeeper::searchFor(Search current, std::size_t waitingSamples, bool endSeen) const {
    if (current == Search::quick) {
        if (endSeen) return Search::quick;
        const bool caughtUp = waitingSamples <= settings_.caughtUpSamples;
        return caughtUp && expectedFullPace(current) <= settings_.fullPaceToComeBack ? Search::full : Search::quick;
    }
    // A full search too slow for the speaker falls behind only while audio
    // still comes; what already waits is worth the quick search anyway.
    const auto seen = fullPace(current);
    const bool tooSlow = !endSeen && seen && *seen > settings_.slowestFullPace;
    return behind(current, waitingSamples) || tooSlow ? Search::quick : Search::full;
}

bool PaceKeeper::speechStartTooSlow(double seconds, int frames, double frameRate) const {
    if (frames <= 0) return false;
    return seconds * frameRate / frames > settings_.slowestSpeechStartPace;
}

}  // namespace vantorel::linux_platform
