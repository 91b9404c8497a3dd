// The live pipeline: the tap, levels, configuration changes and rebuilds.
#include "tests/session/session_fixture.h"

namespace vantorel::session_testing {
namespace {

using MicrophoneTest = SessionTest;

// The limit on levels must not hold back audio: both buffers reach the request, 2 x 1024 = 2048
// frames, while the second gives no level. At -40 dB the meter yields (-40 + 55) / 43 = 0.3488,
// which the event carries as 0.35.
TEST_F(MicrophoneTest, TapFeedsTheRequestAndTheMeter) {
    startRunning();
    engine().pushBuffer(1024, 0.01f);  // -40 dB
    engine().pushBuffer(1024, 0.01f);  // within 1/30 s: no level
    EXPECT_EQ(request()->appendedBuffers, 2);
    EXPECT_EQ(request()->appendedFrames, 2048u);
    const auto levels = testing::eventsOfType(events(), "level");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_DOUBLE_EQ(levels[0]["level"].get<double>(), 0.35);
    // More than the 1/30 s (0.033 s) between levels, so the silent buffer is measured, and a level
    // of 0 is written like any other.
    queue.advance(0.05);
    engine().pushBuffer(1024, 0.0f);
    EXPECT_EQ(testing::eventsOfType(events(), "level").size(), 2u);
    EXPECT_EQ(testing::eventsOfType(events(), "level").back()["level"], 0);
}

TEST_F(MicrophoneTest, NoLevelBeforeReady) {
    create();
    // Capture delivers as soon as the engine runs, before "ready" is out.
    engine().onStart = [this] { engine().pushBuffer(1024, 0.1f); };
    start();
    EXPECT_EQ(request()->appendedBuffers, 1);  // the audio itself is kept
    EXPECT_EQ(events(), (std::vector<nlohmann::json>{{{"type", "ready"}}}));
    // The clock has not moved since the early buffer, yet this one gives a level. A buffer held
    // back before "ready" therefore must not use up the meter's interval.
    engine().pushBuffer(1024, 0.1f);
    const auto written = events();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1]["type"], "level");
}

// The new task knows nothing of what the old one heard. The session keeps "hello" itself and puts
// it before the new task's "again".
TEST_F(MicrophoneTest, ConfigurationChangeRebuildsWithoutLosingText) {
    startRunning();
    auto firstTask = task();
    auto firstRequest = request();
    deliver(result("hello"));
    engine().pushBuffer(1024, 0.1f);
    changeConfiguration();

    // The old pipeline is retired whole, the new one built whole.
    EXPECT_EQ(firstTask->cancelCalls, 1);
    EXPECT_EQ(firstRequest->endAudioCalls, 1);
    EXPECT_EQ(engine().input.tapsInstalled, 2);
    EXPECT_EQ(engine().input.tapsRemoved, 1);
    EXPECT_EQ(engine().stopCalls, 1);
    EXPECT_EQ(engine().startCalls, 2);
    EXPECT_EQ(engine().observers.size(), 1u);
    EXPECT_TRUE(engine().running);
    ASSERT_EQ(taskCount(), 2u);
    EXPECT_EQ(task()->bufferRequest, request());
    EXPECT_NE(request(), firstRequest);

    // The first buffer of the new pipeline gives a level at once: new meter.
    engine().pushBuffer(1024, 0.1f);
    EXPECT_EQ(testing::eventsOfType(events(), "level").size(), 2u);
    // The buffer pushed after the change went to the new request, so the old one still has just
    // its first.
    EXPECT_EQ(firstRequest->appendedBuffers, 1);

    deliver(result("again"));
    EXPECT_EQ(partials(), (std::vector<std::string>{"hello", "hello again"}));

    // The retired task's late callbacks carry the old generation.
    deliver(result("stale", true), std::nullopt, firstTask);
    // From the current task this error would end the session as failed. From a retired one it must
    // not even leave a line on standard error.
    deliver(std::nullopt, kBroken, firstTask);
    EXPECT_EQ(partials(), (std::vector<std::string>{"hello", "hello again"}));
    expectStillRunning();
    EXPECT_TRUE(process.standardError.empty());
}

// The input format is read again for each pipeline. A source name remembered from the first start
// would label the second request wrongly.
TEST_F(MicrophoneTest, EachRequestNamesTheSourceOfItsAudio) {
    create();
    engine().input.format.sourceIdentifier = "usb-headset";
    start();
    EXPECT_EQ(request()->sourceIdentifier(), "usb-headset");
    EXPECT_EQ(task()->bufferRequest, request());
    // Another source after a change: the new request names it.
    engine().input.format.sourceIdentifier = "laptop-microphone";
    changeConfiguration();
    EXPECT_EQ(request()->sourceIdentifier(), "laptop-microphone");
    EXPECT_EQ(task()->bufferRequest, request());
}

TEST_F(MicrophoneTest, CaptureStopsBeforeARequestIsToldItsAudioHasEnded) {
    // The tap runs on another thread: were it still installed, it could go on
    // appending to a request whose audio has ended.
    startRunning();
    int ended = 0;
    // Runs at the moment the request is told that its audio has ended, which is when the order
    // matters; a look at the engine afterwards could not tell which came first.
    auto expectNoTap = [&] {
        ++ended;
        EXPECT_FALSE(engine().input.tap.has_value());
        EXPECT_FALSE(engine().running);
    };
    request()->whenAudioEnds = expectNoTap;
    changeConfiguration();  // a rebuild
    // Set again because the rebuild made a new request, which does not have the hook. The count of
    // 2 proves that both paths went through it.
    request()->whenAudioEnds = expectNoTap;
    requestStop();
    EXPECT_EQ(ended, 2);
}

// Change i leaves i + 1 tasks, so five changes make six. The sixth adds none and ends the session,
// which keeps a device that changes endlessly from causing endless rebuilds.
TEST_F(MicrophoneTest, FiveChangesRebuildTheSixthInterrupts) {
    startRunning();
    for (int i = 1; i <= 5; ++i) {
        changeConfiguration();
        EXPECT_EQ(taskCount(), static_cast<std::size_t>(i + 1));
    }
    expectStillRunning();
    changeConfiguration();
    EXPECT_EQ(taskCount(), 6u);
    expectEnd("interrupted");
    EXPECT_FALSE(engine().running);
    EXPECT_TRUE(engine().observers.empty());
}

// One task at the start and two runs of five rebuilds make 11. Without the result in between, the
// sixth change overall would have ended the session; here it is the sixth since that result.
TEST_F(MicrophoneTest, AResultBetweenChangesStartsTheCountAgain) {
    startRunning();
    for (int i = 0; i < 5; ++i) changeConfiguration();
    deliver(result(""));  // any handled result, even an empty one, counts
    for (int i = 0; i < 5; ++i) changeConfiguration();
    expectStillRunning();
    EXPECT_EQ(taskCount(), 11u);
    changeConfiguration();
    expectEnd("interrupted");
}

// A retired task says nothing about the health of the present pipeline. Had its result cleared the
// count, the last change would have made a seventh task instead of ending the session.
TEST_F(MicrophoneTest, StaleResultDoesNotResetTheCount) {
    startRunning();
    auto firstTask = task();
    for (int i = 0; i < 5; ++i) changeConfiguration();
    deliver(result("stale"), std::nullopt, firstTask);
    changeConfiguration();
    expectEnd("interrupted");
}

TEST_F(MicrophoneTest, ChangesAfterAStopAreIgnored) {
    startRunning();
    // A delivery already on its way when the stop unregisters the observer.
    auto handler = engine().observers.begin()->second;
    requestStop();
    // Ten is well past the five changes allowed, so if they were counted at all the session would
    // end as "interrupted" and not wait for its last result.
    for (int i = 0; i < 10; ++i) handler();
    queue.runUntilIdle();
    EXPECT_EQ(taskCount(), 1u);
    EXPECT_EQ(engine().startCalls, 1);
    deliver(result("done", true));
    expectEnd("stopped");
}

// A change that cannot be rebuilt is an error with its reason on standard error, even though text
// was already written. A rebuild that fails after a task has ended by itself closes quietly as
// "final" instead.
TEST_F(MicrophoneTest, FailedRebuildAfterAChangeSaysWhyAsAFailedStartDoes) {
    struct Case {
        const char* name;
        double sampleRate;
        const char* noInputReason;
        std::optional<Error> startError;
        const char* lines;  // on standard error
    };
    // A reason given by the engine takes the place of the general list of causes after "no
    // microphone to listen to:". With an empty reason the general text stands.
    for (const auto& c :
         {Case{"no format", 0, "", std::nullopt,
               "start failed: vantorel-dictation 1\n"
               "no microphone to listen to: no sound server answers, the source to record from is not "
               "there, or the capture module could not be loaded\n"},
          Case{"no format, the engine says why", 0, "the source \"usb\" that PULSE_SOURCE names is not there",
               std::nullopt,
               "start failed: vantorel-dictation 1\n"
               "no microphone to listen to: the source \"usb\" that PULSE_SOURCE names is not there\n"},
          Case{"engine refuses", 48000, "", Error{"pulseaudio", 6, "Connection refused"},
               "start failed: pulseaudio 6\n"
               "the sound server did not let the recording start (Connection refused)\n"}}) {
        SCOPED_TRACE(c.name);
        // One fixture serves all the cases, so the previous session is taken down and the exit
        // status and error lines are cleared. The captured output stays, and is cut at its earlier
        // length below.
        SessionTest::TearDown();
        process.exitStatus.reset();
        process.standardError.clear();
        const std::string before = captured.text();
        create();
        start();
        deliver(result("kept words", false));
        // Changed only after the session is running: the first start must succeed, so that the
        // rebuild is what meets the fault.
        engine().input.format.sampleRate = c.sampleRate;
        engine().input.format.noInputReason = c.noInputReason;
        engine().startError = c.startError;
        changeConfiguration();
        std::string written;
        for (const auto& line : process.standardError) written += line;
        EXPECT_EQ(written, c.lines);
        EXPECT_EQ(captured.text().substr(before.size()),
                  "{\"type\":\"ready\"}\n{\"text\":\"kept words\",\"type\":\"partial\"}\n"
                  "{\"code\":\"failed\",\"type\":\"error\"}\n");
        EXPECT_EQ(process.exitStatus, 1);
        EXPECT_FALSE(engine().input.tap.has_value());
        EXPECT_TRUE(engine().observers.empty());
    }
}

}  // namespace
}  // namespace vantorel::session_testing
