// File mode: one task over the whole file, no capture at all.
#include "tests/session/session_fixture.h"

namespace vantorel::session_testing {
namespace {

using FileTest = SessionTest;

TEST_F(FileTest, TranscribesTheFileWithOneTaskAndNoCapture) {
    const std::filesystem::path file = "/recordings/talk.flac";
    startRunning(file);
    EXPECT_EQ(audio.captureAccessRequests, 0);
    ASSERT_EQ(taskCount(), 1u);
    const auto& request = task()->urlRequest;
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url(), file);
    EXPECT_TRUE(request->requiresOnDeviceRecognition());
    EXPECT_TRUE(request->shouldReportPartialResults());
    EXPECT_TRUE(request->addsPunctuation());

    deliver(result("The quick"));
    deliver(result("The quick brown fox.", false, {0.3, 0.2}));
    deliver(result("Jumps", false));
    deliver(result("Jumps over.", true));
    EXPECT_EQ(partials(), (std::vector<std::string>{"The quick", "The quick brown fox.",
                                                     "The quick brown fox. Jumps",
                                                     "The quick brown fox. Jumps over."}));
    expectEnd("final");

    // Nothing of the engine was ever used, not even by the closing stopCapture.
    EXPECT_EQ(engine().input.tapsInstalled, 0);
    EXPECT_EQ(engine().input.tapsRemoved, 0);
    EXPECT_EQ(engine().startCalls, 0);
    EXPECT_EQ(engine().stopCalls, 0);
    EXPECT_TRUE(engine().observers.empty());
    EXPECT_TRUE(speech.bufferRequests.empty());
    EXPECT_TRUE(testing::eventsOfType(events(), "level").empty());
}

TEST_F(FileTest, AWarningBesideTheLastResultIsWrittenAndTheFileEndsFinal) {
    // A file cut short: what it held is the transcript, and the person is
    // told that it ended early.
    const Error endedEarly{"vantorel-dictation.audio-file", 11, "2.5 of 3.0 seconds"};
    const std::string warning =
        "warning: the input file \"/recordings/talk.flac\" ended early, before the length its header states: "
        "what it holds was transcribed (2.5 of 3.0 seconds)\n";
    startRunning("/recordings/talk.flac");
    deliver(result("Go forward.", true), endedEarly);
    EXPECT_EQ(process.standardError, std::vector<std::string>{warning});
    EXPECT_EQ(partials(), std::vector<std::string>{"Go forward."});
    expectEnd("final");
}

}  // namespace
}  // namespace vantorel::session_testing
