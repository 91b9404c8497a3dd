// The stop request, its grace timer and the time limit.
#include "tests/session/session_fixture.h"

namespace vantorel::session_testing {
namespace {

using StopTest = SessionTest;

TEST_F(StopTest, MicrophoneStopEndsTheAudioAndWaitsForTheLastWords) {
    startRunning();
    deliver(result("hello"));
    requestStop();
    EXPECT_FALSE(engine().running);
    EXPECT_FALSE(engine().input.tap.has_value());
    EXPECT_TRUE(engine().observers.empty());
    EXPECT_EQ(request()->endAudioCalls, 1);
    // The live task is neither finished nor cancelled: the end of its audio
    // brings its last result.
    EXPECT_EQ(task()->finishCalls, 0);
    EXPECT_EQ(task()->cancelCalls, 0);
    expectStillRunning();

    engine().pushBuffer(1024, 0.5f);  // capture is gone: no level, no append
    EXPECT_TRUE(testing::eventsOfType(events(), "level").empty());
    EXPECT_EQ(request()->appendedBuffers, 0);

    deliver(result("hello world", true));
    EXPECT_EQ(partials(), (std::vector<std::string>{"hello", "hello world"}));
    expectEnd("stopped");
}

TEST_F(StopTest, GraceTimerEndsASilentRecognizerAfterThreeSeconds) {
    startRunning();
    deliver(result("hello"));
    requestStop();
    queue.advance(2.999);
    expectStillRunning();
    queue.advance(0.001);
    EXPECT_EQ(partials(), std::vector<std::string>{"hello"});
    expectEnd("stopped");
}

TEST_F(StopTest, SecondStopDoesNothing) {
    startRunning();
    requestStop();
    const auto timers = queue.pendingTimers();
    requestStop();
    EXPECT_EQ(request()->endAudioCalls, 1);
    EXPECT_EQ(engine().stopCalls, 1);
    EXPECT_EQ(queue.pendingTimers(), timers);  // no second grace timer
}

TEST_F(StopTest, TimeLimitStopsLikeACommand) {
    startRunning(std::nullopt, 10);
    deliver(result("hello"));
    queue.advance(10);
    EXPECT_EQ(request()->endAudioCalls, 1);
    EXPECT_FALSE(engine().running);
    deliver(result("hello world", true));
    expectEnd("stopped");
    EXPECT_TRUE(process.standardError.empty());  // the microphone's limit is the host's to explain
}

struct FileTimeLimit {
    const char* name;
    double limit;
    bool fileLeftUnheard;   // what the task's finish answers
    bool finalResultComes;  // else the grace time runs out first
    std::vector<std::string> warningAtTheLimit;
    std::vector<std::string> warningAtTheEnd;
};
VANTOREL_PRINTS_AS_NAME(FileTimeLimit)
using FileTimeLimitTest = SessionCaseTest<FileTimeLimit>;

TEST_P(FileTimeLimitTest, FinishesTheFileEarlyAndSaysSoWhenWordsGoUnheard) {
    startRunning(std::filesystem::path("/tmp/long.wav"), param().limit);
    task()->finishLeavesInputUnheard = param().fileLeftUnheard;
    deliver(result("once upon"));
    queue.advance(param().limit);
    EXPECT_EQ(task()->finishCalls, 1);
    EXPECT_EQ(process.standardError, param().warningAtTheLimit);
    if (param().finalResultComes)
        deliver(result("once upon a time", true));
    else
        queue.advance(3);
    expectEnd("stopped");  // a warning: the end is the one a stop gives
    EXPECT_EQ(process.standardError, param().warningAtTheEnd);
}

const std::vector<std::string> kCutAt2_5 = {
    "warning: the time limit ended the input file \"/tmp/long.wav\" before its end: what was heard up to then was "
    "transcribed (2.5 seconds from \"ready\"; --max-seconds inf lifts the limit)\n"};
const std::vector<std::string> kCutAt1 = {
    "warning: the time limit ended the input file \"/tmp/long.wav\" before its end: what was heard up to then was "
    "transcribed (1 second from \"ready\"; --max-seconds inf lifts the limit)\n"};

INSTANTIATE_TEST_SUITE_P(
    File, FileTimeLimitTest,
    ::testing::Values(FileTimeLimit{"cut short", 2.5, true, true, kCutAt2_5, kCutAt2_5},
                      FileTimeLimit{"one second", 1, true, true, kCutAt1, kCutAt1},
                      FileTimeLimit{"cut short, grace runs out", 1, true, false, kCutAt1, kCutAt1},
                      // Read to its end before the limit: heard whole, nothing to explain...
                      FileTimeLimit{"read whole", 1, false, true, {}, {}},
                      // ...unless its last words were still being decoded when the grace time ran out.
                      FileTimeLimit{"read whole, grace runs out", 1, false, false, {}, kCutAt1}));

TEST_F(StopTest, TimeLimitAfterAStopDoesNothing) {
    startRunning(std::nullopt, 2);
    queue.advance(1);
    requestStop();
    queue.advance(1.5);  // the limit comes due at 2
    EXPECT_EQ(request()->endAudioCalls, 1);
    EXPECT_EQ(queue.pendingTimers(), 1u);  // only the first grace timer
    expectStillRunning();
    queue.advance(1.5);  // 3 s after the stop
    expectEnd("stopped");
}

TEST_F(StopTest, FileStopFinishesTheTaskEarly) {
    startRunning(std::filesystem::path("/tmp/long.wav"));
    deliver(result("once upon"));
    requestStop();
    EXPECT_EQ(task()->finishCalls, 1);
    EXPECT_EQ(task()->cancelCalls, 0);
    EXPECT_TRUE(speech.bufferRequests.empty());
    deliver(result("once upon a time", true));
    EXPECT_EQ(partials(), (std::vector<std::string>{"once upon", "once upon a time"}));
    expectEnd("stopped");
    EXPECT_TRUE(process.standardError.empty());  // the host asked for it
}

TEST_F(StopTest, StopBeforeStartEndsStoppedWithoutReady) {
    create();
    requestStop();  // end of input read before the start block ran
    start();
    EXPECT_EQ(captured.text(), "{\"reason\":\"stopped\",\"type\":\"end\"}\n");
    EXPECT_EQ(process.exitStatus, 0);
    EXPECT_EQ(taskCount(), 0u);
    // Permissions are still asked: a refusal would have ended it first.
    EXPECT_EQ(speech.authorizationRequests, 1);
}

}  // namespace
}  // namespace vantorel::session_testing
