// The command line of the built binary: "--check", "--help", "--version",
// unknown options and a missing file name.
#include <gtest/gtest.h>

#include "tests/support/event_lines.h"
#include "tests/support/process_runner.h"

namespace vantorel {
namespace {

using testing::runDictation;

TEST(CommandLine, CheckAnswersAvailableWhereverItStands) {
    const std::vector<std::vector<std::string>> argumentLists = {
        {"--check"},
        {"--input-file", "--check"},
        {"--check", "--input-file"},
        {"--max-seconds", "abc", "--check", "stray"},
    };
    for (const auto& arguments : argumentLists) {
        auto run = runDictation(arguments);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.standardOutput, "{\"available\":true,\"type\":\"available\"}\n");
        EXPECT_EQ(run.standardError, "");
    }
}

// The two lines before the "failed" of a missing or empty file name.
const std::string kLastArgumentLines =
    "start failed: vantorel-dictation 2\n"
    "the command line names no input file (--input-file is its last argument)\n";
const std::string kEmptyPathLines =
    "start failed: vantorel-dictation 2\n"
    "the command line names no input file (the path after --input-file is empty)\n";

TEST(CommandLine, InputFileWithoutValueFailsSayingWhy) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--input-file"}, kLastArgumentLines},
        {{"--max-seconds", "10", "--input-file"}, kLastArgumentLines},
        {{"stray", "--input-file"}, kLastArgumentLines},
        {{"--input-file", ""}, kEmptyPathLines},
        {{"--input-file", "", "--max-seconds", "10"}, kEmptyPathLines},
    };
    for (const auto& [arguments, standardError] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        auto run = runDictation(arguments);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.standardOutput, "{\"code\":\"failed\",\"type\":\"error\"}\n");
        EXPECT_EQ(run.standardError, standardError);
    }
}

TEST(CommandLine, HelpAndVersionPrintTheirTextAndStartNothing) {
    enum class Text { help, version, available };
    const std::vector<std::pair<std::vector<std::string>, Text>> cases = {
        {{"--help"}, Text::help},
        {{"-h"}, Text::help},
        {{"--version"}, Text::version},
        {{"--version", "--help"}, Text::help},
        {{"--input-file", "--help"}, Text::help},  // counts wherever it stands, as "--check" does
        {{"--input-file", "--version"}, Text::version},
        {{"--help", "--input-fle", "x.wav"}, Text::help},  // no warning: nothing is started
        {{"--help", "--check"}, Text::available},
        {{"--version", "--check"}, Text::available},
    };
    for (const auto& [arguments, text] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // Standard input stays open: a dictation would not end by itself.
        auto run = runDictation(arguments, "", std::chrono::seconds(20), /*keepInputOpen=*/true);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.standardError, "");
        switch (text) {
            case Text::help:
                EXPECT_EQ(run.standardOutput.rfind("Usage: vantorel-dictation [--input-file PATH]", 0), 0u)
                    << run.standardOutput;
                for (const char* part : {"--max-seconds SECONDS", "-h, --help", "--version", "--check", "\"stop\"",
                                         "SIGTERM", "partial", "level", "interrupted", "Exit status"})
                    EXPECT_NE(run.standardOutput.find(part), std::string::npos) << part;
                break;
            case Text::version:
                EXPECT_EQ(run.standardOutput, "vantorel-dictation " VANTOREL_VERSION "\n");
                break;
            case Text::available:
                EXPECT_EQ(run.standardOutput, "{\"available\":true,\"type\":\"available\"}\n");
                break;
        }
    }
}

TEST(CommandLine, EachUnknownOptionIsAWarningAndTheRunGoesOn) {
    // A missing file ends the run at once, after its two lines.
    const std::string missing = "/nonexistent/talk.wav";
    const std::string missingLines = "recognition error vantorel-dictation.audio-file 1\n"
                                     "the input file \"" + missing +
                                     "\" does not exist, or a part of its path is not a folder\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--input-fle", "x.wav", "--input-file", missing},
         "ignoring unknown option --input-fle\n" + missingLines},
        {{"-v", "--input-file", missing, "--verbose", "-v", "stray"},
         "ignoring unknown option -v\nignoring unknown option --verbose\nignoring unknown option -v\n" +
             missingLines},
        // A value is no option, whatever it looks like.
        {{"--max-seconds", "-5", "--input-file", missing}, missingLines},
    };
    for (const auto& [arguments, standardError] : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        auto run = runDictation(arguments);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.standardError, standardError);
        EXPECT_EQ(testing::splitLines(run.standardOutput),
                  (std::vector<std::string>{"{\"type\":\"ready\"}", "{\"code\":\"failed\",\"type\":\"error\"}"}));
    }
    // The missing value is still the one command-line error, after the warning.
    auto run = runDictation({"--bogus", "--input-file"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.standardError, "ignoring unknown option --bogus\n" + kLastArgumentLines);
    EXPECT_EQ(run.standardOutput, "{\"code\":\"failed\",\"type\":\"error\"}\n");
}

TEST(CommandLine, ClosedStandardOutputDoesNotKillTheProcess) {
    // SIGPIPE is ignored: a host that has gone away does not turn a normal
    // exit into a signal death.
    testing::ChildProcess child(VANTOREL_BINARY, {"--check"});
    child.closeOutput();
    child.closeInput();
    auto run = child.wait(std::chrono::seconds(30));
    EXPECT_EQ(run.exitStatus, 0);
}

}  // namespace
}  // namespace vantorel
