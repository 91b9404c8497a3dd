// Whether the decoder should hear a source through its adapted means: only
// while the transform scores better than none on the source's recent speech
// that it was not estimated from. Each utterance is scored (its recognized
// words aligned with the transform and without it) before it is added to
// the transform's statistics, so every score is a held-out one.
//
// Pure rules over plain data; any thread.
#pragma once

#include <vector>

namespace vantorel::linux_platform {

// One held-out utterance: its length, and how much better per frame its
// words' aligned log-likelihood was with the transform than without.
struct HeldOutScore {
    double frames = 0;
    double gain = 0;
};

struct GuardSettings {
    // Speech behind a transform before the decoder takes it (frames of 10 ms).
    double leastStatisticsFrames = 1000;
    // Held-out speech it must have been scored on first.
    double leastEvidenceFrames = 200;
    // The held-out speech that counts: the most recent, this much.
    double evidenceFrames = 2000;
    // Mean gain per frame over that speech needed to take the transform, and
    // below which one in use is dropped.
    double takeGain = 0.5;
    double dropGain = 0.2;
    // An utterance of at least `leastTellingFrames` whose gain is below
    // `worseGain` tells on its own: a transform that fits its channel scores
    // better than none on every utterance of it. One in use is dropped at
    // once; one already dropped that goes on doing worse, or any that does
    // this much worse than `staleGain`, was learnt on another channel than
    // the source's now: everything learnt is forgotten, and learning starts
    // again.
    double leastTellingFrames = 100;
    double worseGain = 0.0;
    double staleGain = -1.0;
};

struct GuardState {
    std::vector<HeldOutScore> recent;  // oldest first
    bool inUse = false;
};

enum class GuardVerdict {
    unchanged,  // the decoder goes on as it is
    take,       // the decoder takes the transform
    drop,       // the decoder goes back to the model's own means
    startOver,  // back to the model's means, and the statistics forgotten too
};

// Adds `score` and decides, given the statistics the transform now has.
// `state` is updated to what the verdict leaves (after `startOver`, empty).
GuardVerdict judgeHeldOut(GuardState& state, const HeldOutScore& score, double statisticsFrames,
                          const GuardSettings& settings);

// Frame-weighted mean gain of the recent scores, and their frames.
double meanGain(const GuardState& state);
double evidenceFrames(const GuardState& state);

}  // namespace vantorel::linux_platform
