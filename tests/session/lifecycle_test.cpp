// Permissions, the start of recognition and the closing event.
#include <cmath>
#include <limits>

#include "tests/session/session_fixture.h"

namespace vantorel::session_testing {
namespace {

using LifecycleTest = SessionTest;

// One way for recognition to be impossible. A single flag is false in each row, so a row passes
// only if that condition is checked by itself.
struct Unavailable {
    const char* name;
    bool localeSupported, available, onDevice;
};
VANTOREL_PRINTS_AS_NAME(Unavailable)
using UnavailableTest = SessionCaseTest<Unavailable>;

// The whole output is compared, so a "ready" or a second event would fail the test as well. Both
// request counts stay at 0: the person is not asked for a permission that could not be put to use.
TEST_P(UnavailableTest, FailsUnavailableWithoutAnyPrompt) {
    speech.localeSupported = param().localeSupported;
    speech.recognizerScript.available = param().available;
    speech.recognizerScript.onDevice = param().onDevice;
    create();
    start();
    EXPECT_EQ(captured.text(), "{\"code\":\"unavailable\",\"type\":\"error\"}\n");
    EXPECT_EQ(process.exitStatus, 1);
    EXPECT_EQ(speech.authorizationRequests, 0);
    EXPECT_EQ(audio.captureAccessRequests, 0);
}

INSTANTIATE_TEST_SUITE_P(NoOnDeviceRecognizer, UnavailableTest,
                         ::testing::Values(Unavailable{"locale unsupported", false, true, true},
                                           Unavailable{"not available", true, false, true},
                                           Unavailable{"not on device", true, true, false}));

// Each status gets fakes of its own, which hide the fixture's members of the same names, because a
// session ends its process and a used one cannot show the next exit.
TEST_F(LifecycleTest, RefusedSpeechEndsBeforeAnyMicrophonePrompt) {
    for (auto status : {SpeechAuthorizationStatus::notDetermined, SpeechAuthorizationStatus::denied,
                        SpeechAuthorizationStatus::restricted}) {
        SCOPED_TRACE(static_cast<int>(status));
        fakes::FakeProcess process;
        fakes::FakeMainQueue queue(&process);
        fakes::FakeSpeechService speech;
        fakes::FakeAudioService audio(queue);
        Platform platform{queue, queue, process, speech, audio};
        speech.authorizationStatus = static_cast<int>(status);
        // The captured output belongs to the fixture and grows from pass to pass, so what this
        // session wrote is whatever follows the length noted here.
        const std::string before = captured.text();
        auto session = std::make_shared<DictationSession>(platform, std::nullopt, 300);
        // The start runs as work on the main queue, and the lambda's copy of the shared pointer
        // keeps the session alive until it has run.
        queue.post([session] { session->start(); });
        queue.runUntilIdle();
        EXPECT_EQ(captured.text().substr(before.size()),
                  "{\"code\":\"permission-denied\",\"type\":\"error\"}\n");
        EXPECT_EQ(process.exitStatus, 1);
        EXPECT_EQ(audio.captureAccessRequests, 0);
        // A recognizer exists by now, since its availability is checked before the prompt, but it
        // was given no task.
        EXPECT_TRUE(speech.recognizers.back()->tasks.empty());
    }
}

// The microphone is asked for once, and its refusal ends the session before a tap or a task is
// made, so there is no capture to undo.
TEST_F(LifecycleTest, RefusedMicrophoneFailsPermissionDenied) {
    audio.captureGranted = false;
    create();
    start();
    EXPECT_EQ(audio.captureAccessRequests, 1);
    EXPECT_EQ(types(), std::vector<std::string>{"error"});
    expectError("permission-denied");
    EXPECT_EQ(engine().input.tapsInstalled, 0);
    EXPECT_EQ(taskCount(), 0u);
}

// Pins the order of a microphone start: the engine runs, then the task is made, then "ready" is
// written. Whoever reads "ready" can therefore count on a pipeline that already listens.
TEST_F(LifecycleTest, MicrophoneStartMakesTheWholePipelineThenSaysReady) {
    create();
    // "ready" must not have been written when the task is made; the engine
    // already runs by then.
    int tasksMade = 0;
    // The checks inside this hook would pass unnoticed if it were not called, which is why the
    // calls are counted and compared with 1 below.
    speech.whenTaskMade = [&] {
        ++tasksMade;
        EXPECT_EQ(captured.text(), "");
        EXPECT_TRUE(engine().running);
    };
    start();
    EXPECT_EQ(tasksMade, 1);
    EXPECT_EQ(captured.text(), "{\"type\":\"ready\"}\n");
    EXPECT_EQ(speech.authorizationRequests, 1);
    EXPECT_EQ(audio.captureAccessRequests, 1);
    ASSERT_EQ(speech.bufferRequests.size(), 1u);
    EXPECT_TRUE(request()->requiresOnDeviceRecognition());
    EXPECT_TRUE(request()->shouldReportPartialResults());
    EXPECT_TRUE(request()->addsPunctuation());
    // The task has to read from the very request made for this pipeline; with another one it would
    // wait for audio that goes elsewhere.
    EXPECT_EQ(task()->bufferRequest, speech.bufferRequests.back());
    EXPECT_EQ(engine().input.tapBufferSize, 1024u);
    EXPECT_EQ(engine().input.tapFormat.sampleRate, 48000);
    EXPECT_EQ(engine().prepareCalls, 1);
    EXPECT_EQ(engine().observers.size(), 1u);
    EXPECT_EQ(queue.pendingTimers(), 1u);  // the time limit
    EXPECT_FALSE(process.exitStatus.has_value());
}

// The first line gives the domain and code, the second the sentence for a person. The three
// unusable sample rates share this text.
constexpr const char* kNoInputLines =
    "start failed: vantorel-dictation 1\n"
    "no microphone to listen to: no sound server answers, the source to record from is not there, or the "
    "capture module could not be loaded\n";

// A start that fails at one of two points. tapsInstalled tells which: 0 when the input format is
// refused, 1 when the tap is already in and the engine does not start.
struct StartFailure {
    const char* name;
    double sampleRate;
    std::optional<Error> startError;
    const char* lines;  // on standard error
    int tapsInstalled;
};
VANTOREL_PRINTS_AS_NAME(StartFailure)
using StartFailureTest = SessionCaseTest<StartFailure>;

// The rate and the error are set after create() and still take effect, so the session reads them
// when it starts and not when it is built.
TEST_P(StartFailureTest, WritesTheLineThenFailsWithCaptureReleased) {
    create();
    engine().input.format.sampleRate = param().sampleRate;
    engine().startError = param().startError;
    start();
    std::string written;
    // The pieces are joined before they are compared, so the test depends on the text and not on
    // how it is split into writes.
    for (const auto& line : process.standardError) written += line;
    EXPECT_EQ(written, param().lines);
    EXPECT_EQ(captured.text(), "{\"code\":\"failed\",\"type\":\"error\"}\n");
    EXPECT_EQ(process.exitStatus, 1);
    // The request is made before the format is read.
    EXPECT_EQ(speech.bufferRequests.size(), 1u);
    // Whatever was installed is removed before the event.
    EXPECT_EQ(engine().input.tapsInstalled, param().tapsInstalled);
    // Removal has to match installation: a row with 1 sees the tap go in and come out again, a row
    // with 0 sees no removal at all.
    EXPECT_EQ(engine().input.tapsRemoved, param().tapsInstalled);
    EXPECT_FALSE(engine().input.tap.has_value());
    EXPECT_TRUE(engine().observers.empty());
    EXPECT_FALSE(engine().running);
    EXPECT_EQ(taskCount(), 0u);
}

// NaN has a row because it compares false with everything: a test for "rate <= 0" catches 0 and
// -8000 but lets NaN through. An error from a domain without a sentence of its own gets the
// general one, with its message in brackets.
INSTANTIATE_TEST_SUITE_P(
    Microphone, StartFailureTest,
    ::testing::Values(
        StartFailure{"sample rate 0", 0, std::nullopt, kNoInputLines, 0},
        StartFailure{"negative", -8000, std::nullopt, kNoInputLines, 0},
        StartFailure{"NaN", std::nan(""), std::nullopt, kNoInputLines, 0},
        StartFailure{"engine refuses", 48000, Error{"pulseaudio", 6, "Connection refused"},
                     "start failed: pulseaudio 6\n"
                     "the sound server did not let the recording start (Connection refused)\n",
                     1},
        StartFailure{"unknown domain", 48000, Error{"pulse", -3, "no server"},
                     "start failed: pulse -3\nan unexpected error (no server)\n", 1}));

// A stop that arrives while a permission prompt is still open, with the answer given later.
struct PromptStop {
    const char* name;
    bool speechPrompt;  // else the microphone prompt
    double waitBeforeAnswer;
    bool granted;
    const char* closing;
    int status;
};
VANTOREL_PRINTS_AS_NAME(PromptStop)
using PromptStopTest = SessionCaseTest<PromptStop>;

// One prompt is held open, the stop is requested, time passes, and then the answer comes.
// Comparing the complete output proves that there is one closing event and no "ready", whichever
// of the answer and the grace timer comes first.
TEST_P(PromptStopTest, EndsOnceWithoutReady) {
    speech.holdAuthorization = param().speechPrompt;
    audio.holdCaptureAccess = !param().speechPrompt;
    create();
    start();
    requestStop();
    queue.advance(param().waitBeforeAnswer);
    if (param().speechPrompt) {
        ASSERT_TRUE(speech.pendingAuthorization);
        // The callback takes the raw status number: 3 is treated as granted and 1 as refused.
        speech.pendingAuthorization(param().granted ? 3 : 1);
    } else {
        ASSERT_TRUE(audio.pendingCaptureAccess);
        audio.pendingCaptureAccess(param().granted);
    }
    queue.runUntilIdle();
    EXPECT_EQ(captured.text(), std::string(param().closing) + "\n");
    EXPECT_EQ(process.exitStatus, param().status);
    EXPECT_EQ(taskCount(), 0u);
    EXPECT_EQ(engine().input.tapsInstalled, 0);
}

// A refusal is still reported after a stop, with exit status 1, while a grant ends as "stopped".
// Waiting 1.0 s stays inside the 3 s of grace. Waiting 3.0 s uses them up, so the late grant must
// neither start capture nor write a second event.
INSTANTIATE_TEST_SUITE_P(
    Session, PromptStopTest,
    ::testing::Values(
        PromptStop{"speech granted", true, 1.0, true, R"({"reason":"stopped","type":"end"})", 0},
        PromptStop{"microphone granted", false, 1.0, true, R"({"reason":"stopped","type":"end"})", 0},
        PromptStop{"speech refused", true, 1.0, false, R"({"code":"permission-denied","type":"error"})", 1},
        PromptStop{"microphone refused", false, 1.0, false,
                   R"({"code":"permission-denied","type":"error"})", 1},
        PromptStop{"grace timer first", true, 3.0, true, R"({"reason":"stopped","type":"end"})", 0}));

// If the limit of 10 s ran from start(), the 100 s at the prompt would use it up. It runs from
// "ready" instead: nothing has happened at 9.9 s, and the stop comes at 10.0 s.
TEST_F(LifecycleTest, TimeLimitCountsFromReady) {
    speech.holdAuthorization = true;
    create(std::nullopt, 10);
    start();
    queue.advance(100);  // the prompt stays open for a long time
    speech.pendingAuthorization(3);
    queue.runUntilIdle();
    ASSERT_EQ(types(), std::vector<std::string>{"ready"});
    queue.advance(9.9);
    EXPECT_EQ(request()->endAudioCalls, 0);
    queue.advance(0.1);
    EXPECT_EQ(request()->endAudioCalls, 1);  // the limit has asked for a stop
    EXPECT_FALSE(engine().running);
    // The task gives no answer to the stop, so the session closes when the grace time runs out.
    queue.advance(3.0);
    expectEnd("stopped");
}

// Neither limit fits an integer count of clock ticks, and converting an out-of-range double to an
// integer is undefined in C++. Such a limit has to act as no limit.
TEST_F(LifecycleTest, HugeTimeLimitsNeitherFireNorOverflow) {
    for (double limit : {std::numeric_limits<double>::infinity(), 1e308}) {
        SCOPED_TRACE(limit);
        fakes::FakeProcess process;
        fakes::FakeMainQueue queue(&process);
        fakes::FakeSpeechService speech;
        fakes::FakeAudioService audio(queue);
        Platform platform{queue, queue, process, speech, audio};
        auto session = std::make_shared<DictationSession>(platform, std::nullopt, limit);
        queue.post([session] { session->start(); });
        // This runs the posted start and then lets 10,000,000 s pass, about 115 days, with the
        // request still open.
        queue.advance(1e7);
        EXPECT_EQ(speech.bufferRequests.back()->endAudioCalls, 0);
        EXPECT_FALSE(process.exitStatus.has_value());
        // The session is still running here, so the task's handler is dropped by hand, with
        // whatever it captured, before the fakes of this pass go away.
        speech.lastTask()->handler = nullptr;
    }
}

// A final result that comes after the stop is still written as text, and it closes the session at
// once without waiting for the grace time. The reason stays "stopped", although the result was
// final.
TEST_F(LifecycleTest, ClosingEventIsTheLastLineAndNamesOnlyItsValue) {
    startRunning();
    deliver(result("hello"));
    requestStop();
    deliver(result("hello world", true));
    EXPECT_EQ(captured.text(),
              "{\"type\":\"ready\"}\n"
              "{\"text\":\"hello\",\"type\":\"partial\"}\n"
              "{\"text\":\"hello world\",\"type\":\"partial\"}\n"
              "{\"reason\":\"stopped\",\"type\":\"end\"}\n");
    EXPECT_EQ(process.exitStatus, 0);
    EXPECT_EQ(task()->cancelCalls, 1);  // released before the closing event
}

// The main queue keeps running after the fake exit, so every late callback,
// timer and buffer meets the session's own guards.
class AfterTheEndTest;
// The way of ending is a plain function pointer. The fixture is declared but not yet defined here,
// because it needs this type as its parameter and this type needs the fixture in its signature.
struct LateEnd {
    const char* name;
    void (*end)(AfterTheEndTest& test);
};
VANTOREL_PRINTS_AS_NAME(LateEnd)
class AfterTheEndTest : public SessionCaseTest<LateEnd> {
public:
    static void quickEnds(AfterTheEndTest& t) {
        // No time passes between these, so all four are quick ends: three are restarted and the
        // fourth closes the session.
        for (int i = 0; i < 4; ++i) t.deliver(result("one", true));
    }
    static void failed(AfterTheEndTest& t) { t.deliverError(kBroken); }
    static void grace(AfterTheEndTest& t) {
        t.requestStop();
        t.queue.advance(3.0);
    }
    static void interrupted(AfterTheEndTest& t) {
        // Five changes are rebuilt without a result in between, and the sixth ends the session.
        for (int i = 0; i < 6; ++i) t.changeConfiguration();
    }

protected:
    AfterTheEndTest() : SessionCaseTest(false) {}
};

TEST_P(AfterTheEndTest, NothingIsWrittenAfterTheClosingEvent) {
    create(std::nullopt, 5);
    start();
    // Kept from the start because task() gives a later one once a restart or rebuild has taken
    // place.
    auto first = task();
    param().end(*this);
    ASSERT_TRUE(process.exitStatus.has_value());
    const std::string closed = captured.text();
    const auto standardError = process.standardError;
    const auto tasks = taskCount();

    // Everything that could still come.
    engine().pushBuffer(1024, 0.5f);
    engine().fireConfigurationChange();
    for (auto& t : speech.recognizers.back()->tasks) {
        t->deliver(result("late", true));
        t->deliver(std::nullopt, kBroken);
        t->deliver(std::nullopt, assistantError(1101));
        t->deliver(std::nullopt, kNoSpeech);
    }
    first->deliver(result("late"));
    session->requestStop();
    // Far beyond both the limit of 5 s and the 3 s of grace, so a timer left over from before the
    // end would fire here.
    queue.advance(400);  // grace timers and the time limit

    EXPECT_EQ(captured.text(), closed);
    EXPECT_EQ(process.standardError, standardError);
    EXPECT_EQ(taskCount(), tasks);  // nothing was restarted either
}

// The rows leave different remains to call back: one task after "failed" and "grace", four after
// "final", six after "interrupted".
INSTANTIATE_TEST_SUITE_P(Session, AfterTheEndTest,
                         ::testing::Values(LateEnd{"final", &AfterTheEndTest::quickEnds},
                                           LateEnd{"failed", &AfterTheEndTest::failed},
                                           LateEnd{"grace", &AfterTheEndTest::grace},
                                           LateEnd{"interrupted", &AfterTheEndTest::interrupted}));

}  // namespace
}  // namespace vantorel::session_testing
