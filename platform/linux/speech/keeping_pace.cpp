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

bool PaceKeeper::behind(Search current, std::size_t waitingSamples) const {
    const auto pace = fullPace(current);
    if (!pace) return waitingSamples > settings_.unmeasuredBehindSamples;
    return static_cast<double>(waitingSamples) / kSamplesPerSecond * *pace > settings_.behindSeconds;
}

Search PaceKeeper::searchFor(Search current, std::size_t waitingSamples, bool endSeen) const {
    if (current == Search::full) return behind(current, waitingSamples) ? Search::quick : Search::full;
    // Once the end of the audio is seen, nothing more comes to catch up on.
    if (endSeen) return Search::quick;
    const auto pace = fullPace(current);
    const bool caughtUp = waitingSamples <= settings_.caughtUpSamples;
    return caughtUp && pace && *pace <= settings_.fullPaceToComeBack ? Search::full : Search::quick;
}

}  // namespace vantorel::linux_platform
