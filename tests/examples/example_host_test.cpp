// The example host, examples/dictate.py, run as a person runs it in a
// terminal: against the built program, on a file and on the microphone of a
// private PulseAudio server, stopped with Enter.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture/sound_server.h"
#include "tests/support/event_lines.h"
#include "tests/support/process_runner.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;

const std::string kSpeechFolder = "/usr/share/pocketsphinx/test/data";
const std::string kGoForward = kSpeechFolder + "/goforward.raw";  // "go forward ten meters"
const std::string kYoungMan =  // "he was not an ill disposed young man"
    kSpeechFolder + "/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The example with its standard error joined to its standard output, so that
// its live lines can be read as they come, as a person watches them.
testing::ChildProcess startExample(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"-c", "exec \"$0\" \"$@\" 2>&1", VANTOREL_PYTHON3,
                                          VANTOREL_SOURCE_DIR "/examples/dictate.py", "--program",
                                          VANTOREL_BINARY};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return testing::ChildProcess("/bin/sh", arguments);
}

// Reads lines until one contains `text`; all lines read so far.
bool readUntil(testing::ChildProcess& example, const std::string& text, std::vector<std::string>& lines) {
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < giveUp) {
        auto line = example.readLine(20s);
        if (!line) return false;
        lines.push_back(*line);
        if (lowered(*line).find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(ExampleHost, TranscribesAFileToItsEndAndPrintsTheText) {
    auto example = startExample({"--input-file", kYoungMan});
    // Standard input stays open: the end of the file alone ends the run.
    const auto finished = example.wait(120s);
    ASSERT_EQ(finished.exitStatus, 0) << finished.standardOutput;
    const auto lines = testing::splitLines(finished.standardOutput);
    ASSERT_GE(lines.size(), 3u) << finished.standardOutput;
    EXPECT_EQ(lines.front(), "transcribing: press Enter to stop early");
    EXPECT_EQ(lines[1].rfind("partial: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[lines.size() - 2], "the recording was transcribed to its end");
    EXPECT_NE(lowered(lines.back()).find("young man"), std::string::npos) << lines.back();
}

TEST(ExampleHost, ReportsAFailureInPlainWords) {
    auto example = startExample({"--input-file", "/nonexistent/talk.wav"});
    const auto finished = example.wait(60s);
    EXPECT_EQ(finished.exitStatus, 1);
    // The program's own lines come through, then the host's.
    EXPECT_NE(finished.standardOutput.find("the input file \"/nonexistent/talk.wav\" does not exist"),
              std::string::npos)
        << finished.standardOutput;
    EXPECT_NE(finished.standardOutput.find("the dictation failed"), std::string::npos) << finished.standardOutput;
}

TEST(ExampleHost, TakesDictationFromTheMicrophoneUntilEnter) {
    testing::PulseServer server;
    server.useInThisProcess();
    auto example = startExample({});
    std::vector<std::string> lines;
    ASSERT_TRUE(readUntil(example, "listening: press enter to stop", lines));
    auto speaker = server.playRaw(kGoForward, "mic", "s16le", 16000, 1);
    ASSERT_EQ(speaker->wait(60s).exitStatus, 0);
    ASSERT_TRUE(readUntil(example, "forward", lines)) << ::testing::PrintToString(lines);

    example.writeInput("\n");  // Enter
    const auto finished = example.wait(60s);
    ASSERT_EQ(finished.exitStatus, 0) << finished.standardOutput;
    const auto rest = testing::splitLines(finished.standardOutput);
    ASSERT_GE(rest.size(), 2u) << finished.standardOutput;
    EXPECT_EQ(rest[rest.size() - 2], "stopped");
    EXPECT_NE(lowered(rest.back()).find("go forward"), std::string::npos) << rest.back();
}

}  // namespace
}  // namespace vantorel
