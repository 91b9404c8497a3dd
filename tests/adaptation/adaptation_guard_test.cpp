// The guard's decisions over a run of held-out scores: when the decoder
// takes a transform, keeps it, drops it, and when everything learnt is
// forgotten.
#include <gtest/gtest.h>

#include "platform/linux/adaptation/adaptation_guard.h"

namespace vantorel::linux_platform {
namespace {

using Verdict = GuardVerdict;

// Each case feeds one guard a run of scores and checks the verdict and the in-use flag after every
// step. The thresholds are set here rather than taken from the defaults, so the figures in the
// table can be worked out by hand.
TEST(AdaptationGuard, TakesKeepsAndDropsATransformOnItsHeldOutScores) {
    GuardSettings settings;
    settings.leastStatisticsFrames = 1000;
    settings.leastEvidenceFrames = 200;
    // Twice the longest step, so the "only the recent speech counts" case needs three steps of
    // 1000 frames to push its first score out.
    settings.evidenceFrames = 2000;
    settings.takeGain = 0.5;
    // Lower than takeGain on purpose: a gain between 0.2 and 0.5 keeps a transform in use but does
    // not bring in one that is not.
    settings.dropGain = 0.2;
    settings.leastTellingFrames = 100;
    settings.worseGain = 0.0;
    settings.staleGain = -1.0;

    struct Step {
        double frames;
        double gain;
        double statisticsFrames;  // behind the transform when the score comes
        Verdict verdict;
        bool inUse;  // afterwards
    };
    struct Case {
        const char* name;
        bool inUseAtStart;
        std::vector<Step> steps;
    };
    // The expected verdicts fit a mean gain weighted by frames. In "kept while it helps a little",
    // 0.3 and 0.05 over 500 frames each give 0.175, under 0.2, so it drops; a further 0.4 gives
    // 0.25, short of the 0.5 needed to take it. An utterance made worse acts on its own: 500
    // frames at 2.0 and 200 at -0.5 still average about 1.29, yet the transform is dropped.
    const std::vector<Case> cases = {
        {"helps, once it has enough speech behind it",
         false,
         {{300, 2.0, 500, Verdict::unchanged, false}, {300, 2.5, 900, Verdict::unchanged, false},
          {300, 2.5, 1200, Verdict::take, true}, {300, 2.0, 1500, Verdict::unchanged, true}}},
        {"helps, but has been scored on too little held-out speech",
         false,
         {{150, 3.0, 5000, Verdict::unchanged, false}, {60, 3.0, 5000, Verdict::take, true}}},
        {"helps too little to be taken",
         false,
         {{500, 0.4, 3000, Verdict::unchanged, false}, {500, 0.45, 3000, Verdict::unchanged, false}}},
        {"kept while it helps a little, dropped when it stops",
         true,
         {{500, 0.3, 3000, Verdict::unchanged, true}, {500, 0.05, 3000, Verdict::drop, false},
          {500, 0.4, 3000, Verdict::unchanged, false}}},
        {"an utterance it makes worse drops it at once; one it helps again takes it back",
         true,
         {{500, 2.0, 3000, Verdict::unchanged, true}, {200, -0.5, 3000, Verdict::drop, false},
          {300, 2.0, 3000, Verdict::take, true}}},
        {"worse again once dropped: another channel, start over",
         true,
         {{500, 2.0, 3000, Verdict::unchanged, true}, {300, -0.5, 3000, Verdict::drop, false},
          {300, -0.2, 3000, Verdict::startOver, false}, {300, 2.0, 300, Verdict::unchanged, false}}},
        {"only the recent speech counts",
         true,
         {{1000, 3.0, 3000, Verdict::unchanged, true}, {1000, 0.1, 3000, Verdict::unchanged, true},
          {1000, 0.1, 3000, Verdict::drop, false}}},
        {"much worse on the newest speech: start over at once",
         true,
         {{500, 2.0, 3000, Verdict::unchanged, true}, {300, -3.0, 3000, Verdict::startOver, false}}},
        {"worse on too short an utterance to tell",
         true,
         {{500, 2.0, 3000, Verdict::unchanged, true}, {50, -3.0, 3000, Verdict::unchanged, true},
          {50, -0.5, 3000, Verdict::unchanged, true}}},
        {"an utterance of no frames changes nothing",
         false,
         {{0, 9.0, 3000, Verdict::unchanged, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One state lasts the whole case, so a step's verdict depends on the steps before it and
        // their order matters.
        GuardState state;
        state.inUse = c.inUseAtStart;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& step = c.steps[i];
            SCOPED_TRACE(i);
            // Judged before the flag is read, because the call itself updates state.inUse.
            EXPECT_EQ(judgeHeldOut(state, {step.frames, step.gain}, step.statisticsFrames, settings), step.verdict);
            EXPECT_EQ(state.inUse, step.inUse);
        }
    }
}

TEST(AdaptationGuard, StartingOverForgetsTheScores) {
    GuardState state;
    state.inUse = true;
    // Two good scores to begin with, so that the empty list below shows they were removed along
    // with the new one.
    state.recent = {{500, 2.0}, {500, 2.2}};
    EXPECT_EQ(judgeHeldOut(state, {400, -5.0}, 3000, GuardSettings{}), GuardVerdict::startOver);
    EXPECT_TRUE(state.recent.empty());
    EXPECT_DOUBLE_EQ(evidenceFrames(state), 0);
}

}  // namespace
}  // namespace vantorel::linux_platform
