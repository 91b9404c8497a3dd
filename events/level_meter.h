// The input level for the host's meter: channel 0 of a captured buffer as a
// value from 0 to 1, at most 30 times a second.
#pragma once

#include <optional>

#include "platform/platform.h"

namespace vantorel {

// One meter per microphone start, owned by that start's tap block and used
// only on the capture thread, one buffer after the other: it takes no lock.
class LevelMeter {
public:
    // Seconds between two levels: the double nearest to 1/30.
    static constexpr double kInterval = 0.03333333333333333;

    // The level of `buffer` (0, or 0.05 to 1), or none when no event is due:
    // within kInterval of the last level, no float data, no frames, or a
    // sample that is not a number. `now` is wall-clock seconds.
    std::optional<double> level(const PcmBuffer& buffer, double now);

private:
    double lastEmit = 0;
};

}  // namespace vantorel
