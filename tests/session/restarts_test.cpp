// Tasks that end on their own, and what each recognition error does.
#include "tests/session/session_fixture.h"

namespace vantorel::session_testing {
namespace {

using RestartsTest = SessionTest;

// Drives tasks that end by themselves. An end less than 2 s after the task began is quick. Three
// quick ends in a row are restarted and the fourth ends the session, so a recognizer that gives up
// at once is not restarted forever.
class QuickEndsTest : public SessionTest {
protected:
    // Lets `seconds` pass in the current task, then it ends by itself.
    void endAfter(double seconds, bool byError = false) {
        // Time has to pass before the delivery, because the session measures the task's age when
        // its end arrives.
        queue.advance(seconds);
        // A benign error and a final result both end a task, and both count as quick by the same
        // measure.
        if (byError) {
            deliverError(kNoSpeech);
        } else {
            deliver(result("words", true));
        }
    }
};

TEST_F(QuickEndsTest, EndsAt1Point9And2Point0AreBothRestarted) {
    startRunning();
    endAfter(1.9);  // quick: quickEnds 1
    EXPECT_EQ(taskCount(), 2u);
    endAfter(2.0);  // not quick: quickEnds 0
    EXPECT_EQ(taskCount(), 3u);
    // Had 2.0 s counted as quick, the third of these would end the session.
    endAfter(0.5);
    endAfter(0.5);
    endAfter(0.5);
    // One task from the start and one for each of the five ends.
    EXPECT_EQ(taskCount(), 6u);
    expectStillRunning();
}

TEST_F(QuickEndsTest, FourthQuickFinalResultInARowEndsFinal) {
    startRunning();
    for (int i = 0; i < 3; ++i) endAfter(0.1);
    EXPECT_EQ(taskCount(), 4u);
    expectStillRunning();
    endAfter(0.1);
    EXPECT_EQ(taskCount(), 4u);
    expectEnd("final");
}

// At 1.99 s each end is just inside the quick range. The errors are benign, so they lead to
// "final" with nothing on standard error, as final results do.
TEST_F(QuickEndsTest, FourthQuickBenignErrorInARowEndsFinal) {
    startRunning();
    for (int i = 0; i < 3; ++i) endAfter(1.99, true);
    EXPECT_EQ(taskCount(), 4u);
    expectStillRunning();
    endAfter(1.99, true);
    EXPECT_EQ(taskCount(), 4u);
    expectEnd("final");
    EXPECT_TRUE(process.standardError.empty());
}

// The end after 30 s sets the count back to 0, so the three quick ones after it are again within
// what is allowed. Seven ends, each restarted, make eight tasks.
TEST_F(QuickEndsTest, ASlowEndInBetweenStartsTheCountAgain) {
    startRunning();
    for (int i = 0; i < 3; ++i) endAfter(0.1);
    endAfter(30);
    for (int i = 0; i < 3; ++i) endAfter(0.1);
    EXPECT_EQ(taskCount(), 8u);
    expectStillRunning();
}

// Unlike a failed rebuild after a configuration change, this is no error for the reader: the task
// had finished and its words are written, so the session closes as "final" and the engine's error
// is not reported.
TEST_F(QuickEndsTest, FailedRebuildAfterATaskEndEndsFinal) {
    startRunning();
    deliver(result("hello"));
    engine().startError = Error{"pulse", 9, "gone"};
    // 5 s is not quick, so a restart is really attempted and meets the error set above.
    endAfter(5);
    EXPECT_EQ(partials(), (std::vector<std::string>{"hello", "words"}));
    expectEnd("final");
    EXPECT_TRUE(process.standardError.empty());
}

// One recognition error in one situation, with how the session closes and what it writes on
// standard error.
struct ErrorOutcome {
    const char* name;
    bool fileMode;
    bool stopFirst;
    Error error;
    const char* closing;  // none: the session goes on with a new task
    const char* standardError;  // every line written there, joined
};
VANTOREL_PRINTS_AS_NAME(ErrorOutcome)
using ErrorOutcomeTest = SessionCaseTest<ErrorOutcome>;

// Three questions decide the outcome, in this order: does the error mean dictation is disabled,
// was a stop requested, is the error benign. The first that applies settles it, and an error to
// which none applies fails the session.
TEST_P(ErrorOutcomeTest, EndsAsTheTableSays) {
    const auto& c = param();
    if (c.fileMode) {
        startRunning(std::filesystem::path("/tmp/speech.wav"));
    } else {
        startRunning();
    }
    queue.advance(5);  // not a quick end
    deliver(result("hello"));
    if (c.stopFirst) requestStop();
    deliverError(c.error);
    std::string written;
    for (const auto& line : process.standardError) written += line;
    EXPECT_EQ(written, c.standardError);
    // An empty closing text stands for a session that goes on: the first task and its replacement
    // make two.
    if (!*c.closing) {
        EXPECT_EQ(taskCount(), 2u);
        expectStillRunning();
        return;
    }
    EXPECT_EQ(taskCount(), 1u);
    const auto all = events();
    ASSERT_FALSE(all.empty());
    // The parsed event is written out again with its keys in alphabetical order, so the expected
    // texts have "code" or "reason" before "type".
    EXPECT_EQ(all.back().dump(), c.closing);
    EXPECT_EQ(process.exitStatus, all.back()["type"] == "end" ? 0 : 1);
}

// Neither the domain nor the code is one that the mapping knows, so the phrase alone, in mixed
// case, has to be recognized.
const Error kDisabledText{"com.example.speech", 42, "Siri and DICTATION ARE DISABLED here"};

// After a stop even an unknown error closes as "stopped" with nothing reported, but disabled
// dictation still comes through. The last row carries the benign code 1110 and the disabled phrase
// together: asked about benign first, the session would restart in vain.
INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorOutcomeTest,
    ::testing::Values(
        ErrorOutcome{"benign, live: restart", false, false, kNoSpeech, "", ""},
        ErrorOutcome{"benign 216, live: restart", false, false, assistantError(216), "", ""},
        ErrorOutcome{"benign, file", true, false, kNoSpeech, R"({"reason":"final","type":"end"})", ""},
        ErrorOutcome{"benign, file, stopped", true, true, kCancelled,
                     R"({"reason":"stopped","type":"end"})", ""},
        ErrorOutcome{"benign, live, stopped", false, true, kNoSpeech,
                     R"({"reason":"stopped","type":"end"})", ""},
        ErrorOutcome{"other, live, stopped", false, true, kBroken,
                     R"({"reason":"stopped","type":"end"})", ""},
        ErrorOutcome{"other, file, stopped", true, true, kBroken,
                     R"({"reason":"stopped","type":"end"})", ""},
        ErrorOutcome{"other, live", false, false, kBroken, R"({"code":"failed","type":"error"})",
                     "recognition error org.example.recognizer 7\n"
                     "an unexpected error (the decoder broke)\n"},
        ErrorOutcome{"other, file", true, false, Error{"vantorel-pocketsphinx", -2, "no such file"},
                     R"({"code":"failed","type":"error"})",
                     "recognition error vantorel-pocketsphinx -2\nan unexpected error (no such file)\n"},
        ErrorOutcome{"file error names the file", true, false,
                     Error{"vantorel-dictation.audio-file", 6, "not an audio file"},
                     R"({"code":"failed","type":"error"})",
                     "recognition error vantorel-dictation.audio-file 6\n"
                     "the input file \"/tmp/speech.wav\" is not an audio file, or it is empty\n"},
        ErrorOutcome{"1101", false, false, assistantError(1101),
                     R"({"code":"dictation-disabled","type":"error"})", ""},
        ErrorOutcome{"1101 after a stop", false, true, assistantError(1101),
                     R"({"code":"dictation-disabled","type":"error"})", ""},
        ErrorOutcome{"disabled text after a stop", true, true, kDisabledText,
                     R"({"code":"dictation-disabled","type":"error"})", ""},
        ErrorOutcome{"disabled text in a benign code", false, false,
                     assistantError(1110, "Dictation is disabled"),
                     R"({"code":"dictation-disabled","type":"error"})", ""}));

// A stop outranks the restart that a benign error would bring in a live session. With the first
// quick end in a row a restart would otherwise be due, so the single task and single engine start
// show that the stop prevented it.
TEST_F(RestartsTest, NoRestartAfterAStop) {
    startRunning();
    requestStop();
    queue.advance(0.1);
    deliverError(kNoSpeech);  // a quick end
    EXPECT_EQ(taskCount(), 1u);
    EXPECT_EQ(engine().startCalls, 1);
    expectEnd("stopped");
}

}  // namespace
}  // namespace vantorel::session_testing
