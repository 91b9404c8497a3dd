// The built binary started with standard streams closed, as "<&-" and ">&-"
// leave them: no internal descriptor may take their numbers.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/event_lines.h"
#include "tests/support/process_runner.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSpeech =  // "he was not an ill disposed young man"
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";

bool hasEnded(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto state = line.rfind(") ");
    return state == std::string::npos || line.compare(state + 2, 1, "Z") == 0;
}

// What descriptor `fd` of the running child `pid` was last seen to be, sampled
// until the child ends. At start the dynamic loader briefly opens libraries
// on a free standard number; after that it is what the program put there on
// purpose, or the first internal descriptor that took the number.
std::string lastSeenAs(int pid, int fd) {
    const auto link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    std::string seen = "(never open)";
    const auto giveUp = std::chrono::steady_clock::now() + 120s;
    while (!hasEnded(pid) && std::chrono::steady_clock::now() < giveUp) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(link, error);
        if (!error) seen = target.string();
        std::this_thread::sleep_for(1ms);
    }
    return seen;
}

TEST(StandardStreams, AFileRunsToItsEndWithAStandardStreamClosedAtStart) {
    ASSERT_TRUE(std::filesystem::exists(kSpeech)) << "pocketsphinx-testdata is missing";
    struct Case {
        const char* name;
        testing::ClosedAtStart closed;
        int fd;
    };
    const Case cases[] = {
        {"standard input closed", {.input = true}, STDIN_FILENO},
        {"standard output closed", {.output = true}, STDOUT_FILENO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ChildProcess child(VANTOREL_BINARY, {"--input-file", kSpeech}, {}, c.closed);
        EXPECT_EQ(lastSeenAs(child.pid(), c.fd), "/dev/null");
        const auto run = child.wait(120s);
        ASSERT_FALSE(child.timedOut()) << "the program did not end";
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.standardError, "");
        if (c.closed.output) continue;  // the events went to /dev/null
        const auto events = testing::parseEvents(run.standardOutput);
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front(), json({{"type", "ready"}}));
        EXPECT_EQ(events.back(), json({{"type", "end"}, {"reason", "final"}}));
        EXPECT_NE(events[events.size() - 2].value("text", "").find("young"), std::string::npos);
    }
}

}  // namespace
}  // namespace vantorel
