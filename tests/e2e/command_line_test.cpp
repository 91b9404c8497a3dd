// The command line of the built binary: "--check" and a missing file name.
#include <gtest/gtest.h>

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

TEST(CommandLine, InputFileWithoutValueFails) {
    const std::vector<std::vector<std::string>> argumentLists = {
        {"--input-file"},
        {"--max-seconds", "10", "--input-file"},
        {"stray", "--input-file"},
        {"--input-file", ""},
    };
    for (const auto& arguments : argumentLists) {
        auto run = runDictation(arguments);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_EQ(run.standardOutput, "{\"code\":\"failed\",\"type\":\"error\"}\n");
        EXPECT_EQ(run.standardError, "");
    }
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
