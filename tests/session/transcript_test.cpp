// Results: the transcript in "partial" events, what is committed, stale and
// mixed callbacks, and what a final result means.
#include "tests/session/session_fixture.h"

namespace vantorel::session_testing {
namespace {

using TranscriptTest = SessionTest;

// The one added space goes in only when both sides hold text, and spaces already there stay. "a "
// and " b" therefore give three in a row: one from each side plus the added one. A lone " " counts
// as text but gains nothing next to an empty side.
TEST(Join, PutsOneSpaceBetweenTwoNonEmptyTextsAndTrimsNothing) {
    struct Case {
        std::string left, right, joined;
    };
    for (const auto& c : std::vector<Case>{{"", "", ""},
                                           {"", "b", "b"},
                                           {"a", "", "a"},
                                           {"a", "b", "a b"},
                                           {"a ", " b", "a   b"},
                                           {" ", "", " "},
                                           {"", " ", " "}}) {
        EXPECT_EQ(DictationSession::join(c.left, c.right), c.joined)
            << "'" << c.left << "' + '" << c.right << "'";
    }
}

// One segment above zero is enough, wherever it stands: {0.0, 0.0, 0.4} passes. The -1.0 row pins
// the test as "greater than zero", not "non-zero", and the last row shows that a final result is
// no chunk even when its durations are positive.
TEST(IsFinalizedChunk, NeedsASegmentLongerThanZeroInANonFinalResult) {
    struct Case {
        bool isFinal;
        std::vector<double> durations;
        bool finalized;
    };
    for (const auto& c : std::vector<Case>{{false, {0.0, 0.0, 0.4}, true},
                                           {false, {0.2}, true},
                                           {false, {0.0, 0.0}, false},
                                           {false, {}, false},
                                           {false, {-1.0}, false},
                                           {true, {0.4, 0.5}, false}}) {
        EXPECT_EQ(DictationSession::isFinalizedChunk(result("x", c.isFinal, c.durations)),
                  c.finalized)
            << "final " << c.isFinal << ", " << c.durations.size() << " segments";
    }
}

TEST_F(TranscriptTest, PartialEventsCarryTheWholeTranscript) {
    startRunning();
    deliver(result("hello"));
    deliver(result("hello there"));
    // Same text as before, but the 0.4 commits it, so the next "how" is appended to it and comes
    // out as "hello there how" instead of replacing it.
    deliver(result("hello there", false, {0.0, 0.0, 0.4}));  // committed
    deliver(result("how"));
    deliver(result("how"));                                // identical: written again
    deliver(result("how are you", false, {0.0, 0.0}));     // durations 0: not committed
    // "how are you" was never committed by a duration. If the rebuild dropped it, the next partial
    // would fall back to "hello there".
    changeConfiguration();                                  // lastText survives
    deliver(result(""));                                    // empty text: committed alone
    deliver(result("fine"));
    EXPECT_EQ(partials(), (std::vector<std::string>{
                              "hello", "hello there", "hello there", "hello there how",
                              "hello there how", "hello there how are you",
                              "hello there how are you", "hello there how are you fine"}));
    expectStillRunning();
}

TEST_F(TranscriptTest, EmptyTranscriptWritesNoPartialButIsHandled) {
    // A file is used because a final result ends its dictation; on the microphone it would lead to
    // another task.
    startRunning(std::filesystem::path("/tmp/silence.wav"));
    deliver(result(""));
    deliver(result("", true));
    EXPECT_EQ(types(), (std::vector<std::string>{"ready", "end"}));
    expectEnd("final");
}

TEST_F(TranscriptTest, ResultWithAnErrorIsAResultWithAWarningAndNeitherIsNothing) {
    startRunning();
    deliver(result("hello"), kBroken);
    deliver(result("hello again"), assistantError(1101, "Dictation is disabled"));
    deliver(std::nullopt, std::nullopt);
    EXPECT_EQ(partials(), (std::vector<std::string>{"hello", "hello again"}));
    // Told, but never taken for the task's end.
    EXPECT_EQ(process.standardError, (std::vector<std::string>{"warning: an unexpected error (the decoder broke)\n",
                                                               "warning: an unexpected error (Dictation is disabled)\n"}));
    expectStillRunning();
}

TEST_F(TranscriptTest, FinalResultEndsFinalOrStopped) {
    struct Case {
        const char* name;
        bool stopFirst;
        const char* reason;
    };
    for (const auto& c : {Case{"no stop", false, "final"}, Case{"after a stop", true, "stopped"}}) {
        SCOPED_TRACE(c.name);
        // The previous round's task handlers still hold its session, so they are cleared before
        // create() replaces it. The framework runs TearDown again after the body, which only sets
        // null handlers to null.
        SessionTest::TearDown();
        // The queue halts once the process has an exit status, so the second round could not run
        // with the first one's still set.
        process.exitStatus.reset();
        // Captured output piles up over both rounds, so each compares only what follows this
        // point. For the same reason startRunning() does not fit here: it expects "ready" to be
        // the only event so far.
        const std::string before = captured.text();
        create(std::filesystem::path("/tmp/speech.wav"));
        start();
        deliver(result("hello"));
        if (c.stopFirst) requestStop();
        deliver(result("hello world", true));
        EXPECT_EQ(captured.text().substr(before.size()),
                  "{\"type\":\"ready\"}\n"
                  "{\"text\":\"hello\",\"type\":\"partial\"}\n"
                  "{\"text\":\"hello world\",\"type\":\"partial\"}\n"
                  "{\"reason\":\"" + std::string(c.reason) + "\",\"type\":\"end\"}\n");
        EXPECT_EQ(process.exitStatus, 0);
    }
}

TEST_F(TranscriptTest, FinalResultOfALiveTaskCarriesOnInTheNextTask) {
    startRunning();
    // Well short of the default limit of 300 seconds, so no stop is involved in what follows.
    queue.advance(5);
    deliver(result("hello world", true));
    // deliver() picks the latest task, so without a second one "again" would go to the task that
    // has already finished.
    ASSERT_EQ(taskCount(), 2u);
    deliver(result("again"));
    EXPECT_EQ(partials(), (std::vector<std::string>{"hello world", "hello world again"}));
    expectStillRunning();
}

}  // namespace
}  // namespace vantorel::session_testing
