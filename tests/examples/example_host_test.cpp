// The example host, examples/dictate.py, run as a person runs it in a
// terminal: against the built program, on a file and on the microphone of a
// private PulseAudio server, stopped with Enter or by a second host; typing
// its words into a real window of a private X server, and putting them on
// that server's clipboard.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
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
// `environment` entries ("NAME=value") add to or replace the test's.
std::unique_ptr<testing::ChildProcess> startExample(const std::vector<std::string>& options,
                                                    const std::vector<std::string>& environment = {}) {
    std::vector<std::string> arguments = {"-c", "exec \"$0\" \"$@\" 2>&1", VANTOREL_PYTHON3,
                                          VANTOREL_SOURCE_DIR "/examples/dictate.py", "--program",
                                          VANTOREL_BINARY};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // The speech models where the test command downloaded them, whatever
    // HOME the sound server gives the test.
    const auto model = testing::speechModelArguments();
    arguments.insert(arguments.end(), model.begin(), model.end());
    return std::make_unique<testing::ChildProcess>("/bin/sh", arguments, environment);
}

bool installed(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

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
    const auto finished = example->wait(120s);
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
    const auto finished = example->wait(60s);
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
    ASSERT_TRUE(readUntil(*example, "listening: press enter to stop", lines));
    auto speaker = server.playRaw(kGoForward, "mic", "s16le", 16000, 1);
    ASSERT_EQ(speaker->wait(60s).exitStatus, 0);
    ASSERT_TRUE(readUntil(*example, "forward", lines)) << ::testing::PrintToString(lines);

    example->writeInput("\n");  // Enter
    const auto finished = example->wait(60s);
    ASSERT_EQ(finished.exitStatus, 0) << finished.standardOutput;
    const auto rest = testing::splitLines(finished.standardOutput);
    ASSERT_GE(rest.size(), 2u) << finished.standardOutput;
    EXPECT_EQ(rest[rest.size() - 2], "stopped");
    EXPECT_NE(lowered(rest.back()).find("go forward"), std::string::npos) << rest.back();
}

TEST(ExampleHost, ListsTheSourcesAndListensToTheOneChosen) {
    testing::PulseServer server;
    server.useInThisProcess();
    server.addNullSink("headset", 48000, 1);

    const auto listed = startExample({"--list-sources"})->wait(60s);
    ASSERT_EQ(listed.exitStatus, 0) << listed.standardOutput;
    // The default first in a column of markers, every name as --source takes it.
    const auto sources = testing::splitLines(listed.standardOutput);
    EXPECT_NE(std::find_if(sources.begin(), sources.end(),
                           [](const std::string& line) { return line.rfind("* mic.monitor ", 0) == 0; }),
              sources.end())
        << listed.standardOutput;
    EXPECT_NE(std::find_if(sources.begin(), sources.end(),
                           [](const std::string& line) { return line.rfind("  headset.monitor ", 0) == 0; }),
              sources.end())
        << listed.standardOutput;

    auto example = startExample({"--source", "headset.monitor"});
    std::vector<std::string> lines;
    ASSERT_TRUE(readUntil(*example, "listening: press enter to stop", lines));
    // The default microphone is not listened to; the one chosen is.
    ASSERT_EQ(server.playRaw(kGoForward, "mic", "s16le", 16000, 1)->wait(60s).exitStatus, 0);
    ASSERT_EQ(server.playFile(kYoungMan, "headset")->wait(60s).exitStatus, 0);
    ASSERT_TRUE(readUntil(*example, "young", lines)) << ::testing::PrintToString(lines);
    example->writeInput("\n");
    const auto finished = example->wait(60s);
    ASSERT_EQ(finished.exitStatus, 0) << finished.standardOutput;
    const auto text = lowered(testing::splitLines(finished.standardOutput).back());
    EXPECT_NE(text.find("young man"), std::string::npos) << text;
    EXPECT_EQ(text.find("forward"), std::string::npos) << text;

    const auto missing = startExample({"--source", "nothing-by-this-name"})->wait(60s);
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.standardOutput.find("the source \"nothing-by-this-name\" that PULSE_SOURCE names is not there"),
              std::string::npos)
        << missing.standardOutput;
    EXPECT_NE(missing.standardOutput.find("--list-sources shows the names --source takes"), std::string::npos)
        << missing.standardOutput;
}

TEST(ExampleHost, SaysWhichProgramTypingOrCopyingNeedsBeforeListening) {
    struct Case {
        const char* option;
        std::vector<std::string> session;
        const char* says;
    };
    for (const auto& c : {
             Case{"--type", {"DISPLAY=:99", "WAYLAND_DISPLAY="}, "--type on X11 needs xdotool"},
             Case{"--type", {"WAYLAND_DISPLAY=wayland-9"}, "--type on Wayland needs wtype"},
             Case{"--type", {"DISPLAY=", "WAYLAND_DISPLAY="}, "--type needs a graphical session"},
             Case{"--copy", {"DISPLAY=:99", "WAYLAND_DISPLAY="}, "--copy on X11 needs xclip or xsel"},
             Case{"--copy", {"WAYLAND_DISPLAY=wayland-9"}, "--copy on Wayland needs wl-copy"},
         }) {
        SCOPED_TRACE(c.says);
        auto environment = c.session;
        environment.push_back("PATH=/nonexistent");  // none of the tools can be found
        // Standard input stays open: a host that had started would wait for Enter.
        const auto finished = startExample({c.option}, environment)->wait(60s);
        EXPECT_EQ(finished.exitStatus, 2);
        EXPECT_NE(finished.standardOutput.find(c.says), std::string::npos) << finished.standardOutput;
        EXPECT_EQ(finished.standardOutput.find("listening"), std::string::npos) << finished.standardOutput;
    }
}

// A private X server without a screen, on a display number it picks itself.
class VirtualDisplay {
public:
    VirtualDisplay()
        : server_("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"}) {
        const auto number = server_.readLine(30s);
        if (!number) throw std::runtime_error("Xvfb named no display: " + server_.wait(5s).standardError);
        name_ = ":" + *number;
    }
    const std::string& name() const { return name_; }
    std::string environment() const { return "DISPLAY=" + name_; }

private:
    testing::ChildProcess server_;
    std::string name_;
};

// A real window with the keyboard's focus that shows every key it receives
// (xev), and the text those keys make.
class KeyboardWindow {
public:
    explicit KeyboardWindow(const VirtualDisplay& display)
        : display_(display), window_("/usr/bin/xev", {"-event", "keyboard"}, {display.environment()}) {
        std::string id;
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (id.empty() && std::chrono::steady_clock::now() < giveUp) {
            id = xdotool({"search", "--name", "^Event Tester$"}).standardOutput;
            if (id.empty()) std::this_thread::sleep_for(50ms);
        }
        if (id.empty()) throw std::runtime_error("xev showed no window");
        id = id.substr(0, id.find('\n'));
        const auto focused = xdotool({"windowfocus", "--sync", id});
        if (focused.exitStatus != 0) throw std::runtime_error("cannot focus xev: " + focused.standardError);
    }

    // Waits until the keys received make `expected` (false after 30 s).
    bool receives(const std::string& expected) {
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (typed_ != expected && std::chrono::steady_clock::now() < giveUp) {
            if (auto line = window_.readLine(1s)) read(*line);
        }
        return typed_ == expected;
    }
    const std::string& text() const { return typed_; }

private:
    testing::Finished xdotool(const std::vector<std::string>& arguments) const {
        testing::ChildProcess run("/usr/bin/xdotool", arguments, {display_.environment()});
        run.closeInput();
        return run.wait(30s);
    }

    // xev shows each event as a paragraph; a key press's text is in it as
    // bytes in hex: `XLookupString gives 1 bytes: (47) "G"`.
    void read(const std::string& line) {
        if (line.find(" event, serial ") != std::string::npos) inKeyPress_ = line.rfind("KeyPress event", 0) == 0;
        constexpr std::string_view kText = "XLookupString gives ";
        const auto at = line.find(kText);
        if (!inKeyPress_ || at == std::string::npos || line.find_first_not_of(' ') != at) return;
        const auto open = line.find("bytes: (", at), close = line.find(')', open);
        if (open == std::string::npos || close == std::string::npos) return;  // no text: a modifier
        std::istringstream bytes(line.substr(open + 8, close - open - 8));
        for (unsigned byte; bytes >> std::hex >> byte;) typed_ += static_cast<char>(byte);
    }

    const VirtualDisplay& display_;
    testing::ChildProcess window_;
    bool inKeyPress_ = false;
    std::string typed_;
};

TEST(ExampleHost, TypesTheWordsIntoTheFocusedWindowAndCopiesThemWhenStoppedFromAHotkey) {
    for (const char* program : {"/usr/bin/Xvfb", "/usr/bin/xdotool", "/usr/bin/xclip", "/usr/bin/xev"}) {
        if (!installed(program))
            GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh --tests installs it)";
    }
    testing::PulseServer server;
    server.useInThisProcess();
    VirtualDisplay display;
    KeyboardWindow window(display);

    auto example = startExample({"--type", "--copy"}, {display.environment(), "WAYLAND_DISPLAY="});
    std::vector<std::string> lines;
    ASSERT_TRUE(readUntil(*example, "listening", lines));
    ASSERT_EQ(server.playRaw(kGoForward, "mic", "s16le", 16000, 1)->wait(60s).exitStatus, 0);
    ASSERT_TRUE(readUntil(*example, "forward", lines)) << ::testing::PrintToString(lines);
    // The key of a hotkey runs a second host, which asks the first to stop:
    // the window the user is in keeps the focus.
    const auto stopper = startExample({"--stop"})->wait(60s);
    EXPECT_EQ(stopper.exitStatus, 0) << stopper.standardOutput;
    const auto finished = example->wait(60s);
    ASSERT_EQ(finished.exitStatus, 0) << finished.standardOutput;
    const auto rest = testing::splitLines(finished.standardOutput);
    ASSERT_GE(rest.size(), 2u) << finished.standardOutput;
    EXPECT_EQ(rest[rest.size() - 2], "stopped");
    const std::string text = rest.back();
    EXPECT_NE(lowered(text).find("go forward"), std::string::npos) << text;

    EXPECT_TRUE(window.receives(text)) << "the window received \"" << window.text() << "\"";
    testing::ChildProcess clipboard("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, {display.environment()});
    clipboard.closeInput();
    EXPECT_EQ(clipboard.wait(30s).standardOutput, text);

    // Nothing left to stop.
    const auto again = startExample({"--stop"})->wait(60s);
    EXPECT_EQ(again.exitStatus, 1);
    EXPECT_NE(again.standardOutput.find("no dictation is running"), std::string::npos) << again.standardOutput;
}

}  // namespace
}  // namespace vantorel
