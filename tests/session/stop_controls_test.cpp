// The stop controls in the test's own process: the stop-line rules, the line
// reader over a pipe, and the signal handlers on the fake main queue.
#include "front/stop_controls.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/session/session_fixture.h"

namespace vantorel::session_testing {
namespace {

TEST(StopLine, TrimsUnicodeWhiteSpaceAndNothingElse) {
    const std::vector<std::string> stops = {
        "stop", "  stop  ", "stop\r", "\tstop", "\v\fstop\r\n", "stop \t \r",
        "\xC2\x85stop",      "\xC2\xA0stop\xC2\xA0", "\xE1\x9A\x80stop", "\xE2\x80\x80stop",
        "stop\xE2\x80\x85",  "\xE2\x80\x8Astop",     "\xE2\x80\xA8stop\xE2\x80\xA9",
        "\xE2\x80\xAFstop",  "stop\xE2\x81\x9F",     "\xE3\x80\x80stop\xE3\x80\x80",
        " \xC2\xA0\t\xE3\x80\x80 stop \xE2\x80\xA8\r",
    };
    for (const auto& line : stops) EXPECT_TRUE(isStopLine(line)) << line;

    const std::vector<std::string> others = {
        "Stop", "STOP", "stop now", "", " ", "\t\r", "st op", "stopp", "sstop", "stop.",
        "\xE2\x80\x8Bstop",  // U+200B zero width space is not white space
        "\x1Cstop",          // nor is the file separator
        "stop\xC2",          // a cut character
        "\xC2\xA0",
    };
    for (const auto& line : others) EXPECT_FALSE(isStopLine(line)) << line;

    EXPECT_EQ(trimWhiteSpace("\xC2\xA0 a b \xE3\x80\x80"), "a b");
    EXPECT_EQ(trimWhiteSpace("\xE3\x80\x80"), "");
}

enum class Pipe { blocking, nonBlocking };

// A pipe whose read end is non-blocking when asked, as a host with an event
// loop hands it over.
std::array<int, 2> makePipe(Pipe kind) {
    std::array<int, 2> fds{-1, -1};
    EXPECT_EQ(::pipe2(fds.data(), O_CLOEXEC), 0);
    if (kind == Pipe::nonBlocking) {
        EXPECT_EQ(::fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    }
    return fds;
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) break;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Feeds `input` through a pipe (from another thread, in pieces of `piece`
// bytes) and counts the stop lines read before end of input.
int stopLinesIn(const std::string& input, std::size_t piece = 1 << 20, Pipe kind = Pipe::blocking) {
    const auto fds = makePipe(kind);
    std::thread writer([&, out = fds[1]] {
        // A reader that gave up early closes its end: the write fails
        // instead of ending the test.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        for (std::size_t at = 0; at < input.size(); at += piece)
            writeAll(out, std::string_view(input).substr(at, piece));
        ::close(out);
    });
    int stops = 0;
    readStopLines(fds[0], [&] { ++stops; });
    ::close(fds[0]);
    writer.join();
    return stops;
}

TEST(ReadStopLines, CountsEveryStopLineUntilEndOfInput) {
    struct Case {
        const char* name;
        std::string input;
        int stops;
    };
    const std::string padded(kLongestInputLine - 4, ' ');
    // Built by appending: GCC 12 sees a false out-of-bounds copy in
    // operator+ on these once inlined.
    const std::string hugeLineThenStops = std::string(8 << 20, 'x').append("stop\nstop\n");
    const std::string stopThenHugeLine = std::string("stop\n").append(8 << 20, ' ').append("stop");
    const std::vector<Case> cases = {
        {"nothing", "", 0},
        {"one", "stop\n", 1},
        {"two, reading on after a stop", "stop\nstop\n", 2},
        {"last line without a line feed", "hello\nstop", 1},
        {"carriage return", "stop\r\n", 1},
        {"not stops", "Stop\nSTOP\nstop now\n\n\n", 0},
        {"between others", "a\n\nstop\nb\n  stop\t\n", 2},
        {"at the bound", padded + "stop\nstop\n", 2},
        {"one past the bound", " " + padded + "stop\nstop\n", 1},
        {"huge line, then a stop", hugeLineThenStops, 1},
        {"huge line at the end", stopThenHugeLine, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stopLinesIn(c.input), c.stops) << c.name;
        // Small odd pieces split line feeds and characters across reads; on
        // a non-blocking pipe the reader also finds it empty between them.
        const std::size_t piece = c.input.size() > 100'000 ? 4093 : 3;
        EXPECT_EQ(stopLinesIn(c.input, piece), c.stops) << c.name << ", in pieces of " << piece;
        EXPECT_EQ(stopLinesIn(c.input, piece, Pipe::nonBlocking), c.stops)
            << c.name << ", in pieces of " << piece << ", non-blocking";
    }
}

// Whether thread `tid` of this process sleeps in the kernel (state S), as a
// reader waiting for input does.
bool isAsleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto name = line.rfind(')');  // the state follows the thread's name
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
}

TEST(ReadStopLines, AnEmptyNonBlockingPipeIsWaitedOnUntilItsWriterCloses) {
    const auto fds = makePipe(Pipe::nonBlocking);
    std::atomic<pid_t> readerTid{0};
    std::atomic<int> stops{0};
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        readerTid = ::gettid();
        readStopLines(fds[0], [&] { ++stops; });
        returned = true;
    });
    const auto eventually = [](const auto& holds) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!holds() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return holds();
    };

    // The host has written nothing yet: the reader waits for it.
    EXPECT_TRUE(eventually([&] { return returned || (readerTid != 0 && isAsleep(readerTid)); }));
    EXPECT_FALSE(returned) << "an empty pipe was taken for the end of input";
    writeAll(fds[1], "stop\n");
    EXPECT_TRUE(eventually([&] { return stops == 1 || returned; }));
    ::close(fds[1]);
    EXPECT_TRUE(eventually([&] { return returned.load(); }));
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(stops, 1);
}

TEST(ReadStopLines, ReadErrorIsEndOfInput) {
    int stops = 0;
    readStopLines(-1, [&] { ++stops; });
    EXPECT_EQ(stops, 0);
}

struct Termination {
    const char* name;
    int signalNumber;
    enum Phase { authorizing, running, stopping } phase;
};
VANTOREL_PRINTS_AS_NAME(Termination)
using TerminationTest = SessionCaseTest<Termination>;

TEST_P(TerminationTest, StopsCaptureCancelsAndExitsZeroWithoutAnEvent) {
    speech.holdAuthorization = param().phase == Termination::authorizing;
    create();
    watchTermination(session, queue, process);
    EXPECT_TRUE(queue.hasSignalHandler(SIGTERM));
    EXPECT_TRUE(queue.hasSignalHandler(SIGINT));
    start();
    if (param().phase == Termination::stopping) requestStop();
    const std::string before = captured.text();

    queue.raise(param().signalNumber);
    EXPECT_EQ(process.exitStatus, 0);
    EXPECT_EQ(captured.text(), before);
    if (param().phase != Termination::authorizing) {
        EXPECT_EQ(task()->cancelCalls, 1);
        EXPECT_FALSE(engine().running);
        EXPECT_FALSE(engine().input.tap.has_value());
        EXPECT_TRUE(engine().observers.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminationTest,
    ::testing::Values(Termination{"SIGTERM authorizing", SIGTERM, Termination::authorizing},
                      Termination{"SIGTERM running", SIGTERM, Termination::running},
                      Termination{"SIGTERM stopping", SIGTERM, Termination::stopping},
                      Termination{"SIGINT authorizing", SIGINT, Termination::authorizing},
                      Termination{"SIGINT running", SIGINT, Termination::running},
                      Termination{"SIGINT stopping", SIGINT, Termination::stopping}));

}  // namespace
}  // namespace vantorel::session_testing
