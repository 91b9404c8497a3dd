/*
 * Turns a run of held-out scores into a verdict on the transform. A long, bad utterance is judged
 * first and can drop the transform or clear the state by itself. Otherwise the score joins a
 * sliding window whose frame-weighted mean decides. The window and the in-use flag live in the
 * caller's state, so scores must come in the order heard.
 */
#include "platform/linux/adaptation/adaptation_guard.h"

namespace vantorel::linux_platform {

double evidenceFrames(const GuardState& state) {
    double frames = 0;
    for (const auto& score : state.recent) frames += score.frames;
    return frames;
}

double meanGain(const GuardState& state) {
    double frames = 0, weighted = 0;
    for (const auto& score : state.recent) {
        frames += score.frames;
        weighted += score.frames * score.gain;
    }
    return frames > 0 ? weighted / frames : 0;
}

GuardVerdict judgeHeldOut(GuardState& state, const HeldOutScore& score, double statisticsFrames,
                          const GuardSettings& settings) {
    // Written so that a NaN length is turned away too.
    if (!(score.frames > 0)) return GuardVerdict::unchanged;
    const bool telling = score.frames >= settings.leastTellingFrames;
    const bool worse = telling && score.gain < settings.worseGain;
    const bool wasWorse = !state.recent.empty() && state.recent.back().gain < settings.worseGain;
    if (telling && score.gain < settings.staleGain) {
        state = {};
        return GuardVerdict::startOver;
    }
    // The bad score stays as the only one, so a second telling bad utterance right after it starts
    // over.
    if (worse && state.inUse) {
        // The scores of the channel it fitted no longer count.
        state.recent = {score};
        state.inUse = false;
        return GuardVerdict::drop;
    }
    if (worse && wasWorse) {
        state = {};
        return GuardVerdict::startOver;
    }
    state.recent.push_back(score);
    // Only the most recent speech counts; the newest score always does.
    double kept = evidenceFrames(state);
    // The oldest score goes only while the rest still fill the window: at 2000, scores of 900,
    // 800, 700 and 600 frames lose just the 900.
    while (state.recent.size() > 1 && kept - state.recent.front().frames >= settings.evidenceFrames) {
        kept -= state.recent.front().frames;
        state.recent.erase(state.recent.begin());
    }
    const double gain = meanGain(state);
    if (state.inUse) {
        // Between dropGain and takeGain nothing changes: at a mean of 0.3 with the defaults, a
        // transform in use stays and an unused one waits.
        if (gain > settings.dropGain) return GuardVerdict::unchanged;
        state.inUse = false;
        return GuardVerdict::drop;
    }
    if (statisticsFrames >= settings.leastStatisticsFrames && kept >= settings.leastEvidenceFrames &&
        gain > settings.takeGain) {
        state.inUse = true;
        return GuardVerdict::take;
    }
    return GuardVerdict::unchanged;
}

}  // namespace vantorel::linux_platform
