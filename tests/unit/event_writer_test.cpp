/*
 * Checks a queue of output lines that stays small when the reader is slow, and the writer that
 * empties it on its own thread. PendingLines is tested alone for what it drops: a short backlog
 * loses nothing, but once it is full, levels are dropped and a new partial replaces the last
 * waiting one, while kept lines stay. EventWriter then runs against a real pipe that is full,
 * closed or read steadily. Callers submit lines without waiting for the output and use flush, with
 * a time limit, to learn whether it has caught up.
 */
#include "events/event_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/event_lines.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Empties the queue, oldest line first, until take returns an empty optional.
std::vector<std::string> takeAll(PendingLines& pending) {
    std::vector<std::string> taken;
    while (auto line = pending.take()) taken.push_back(*line);
    return taken;
}

// Kept lines "b0", "b1", ... that make up the whole backlog.
std::vector<std::pair<std::string, LineKind>> fullBacklog(std::size_t partialAt = PendingLines::kBacklog) {
    std::vector<std::pair<std::string, LineKind>> lines;
    // The default partialAt equals kBacklog, which i does not reach, so all lines are kept ones.
    // With partialAt 3 the fourth line is the partial "p3".
    for (std::size_t i = 0; i < PendingLines::kBacklog; ++i)
        lines.emplace_back((i == partialAt ? "p" : "b") + std::to_string(i),
                           i == partialAt ? LineKind::partial : LineKind::kept);
    return lines;
}

std::vector<std::string> textsOf(const std::vector<std::pair<std::string, LineKind>>& lines) {
    std::vector<std::string> texts;
    for (const auto& line : lines) texts.push_back(line.first);
    return texts;
}

TEST(PendingLines, ABacklogGoesOutWholeAndCongestionDropsLevelsAndOldPartials) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, LineKind>> before;  // already waiting
        std::vector<std::pair<std::string, LineKind>> added;
        std::vector<std::string> afterBefore;  // what follows the lines before
    };
    const auto backlog = fullBacklog();
    const auto backlogWithPartial = fullBacklog(3);
    auto backlogWithoutPartial = textsOf(backlogWithPartial);
    backlogWithoutPartial.erase(backlogWithoutPartial.begin() + 3);
    // In the third case P1 waits, ready goes behind it, P2 takes P1 out and joins at the end, and
    // P3 does the same to P2, which leaves ready, P3, error.
    const std::vector<Case> cases = {
        {"a short backlog loses nothing",
         {},
         {{"L1", LineKind::level}, {"P1", LineKind::partial}, {"P2", LineKind::partial},
          {"ready", LineKind::kept}, {"L2", LineKind::level}},
         {"L1", "P1", "P2", "ready", "L2"}},
        {"congested: levels are dropped, kept lines keep their order",
         backlog,
         {{"L1", LineKind::level}, {"ready", LineKind::kept}, {"L2", LineKind::level},
          {"end", LineKind::kept}},
         {"ready", "end"}},
        {"congested: a newer partial replaces the newest waiting one and goes behind what came between",
         backlog,
         {{"P1", LineKind::partial}, {"ready", LineKind::kept}, {"P2", LineKind::partial},
          {"P3", LineKind::partial}, {"error", LineKind::kept}},
         {"ready", "P3", "error"}},
    };
    for (const auto& c : cases) {
        PendingLines pending;
        for (const auto& [line, kind] : c.before) pending.add(line, kind);
        for (const auto& [line, kind] : c.added) pending.add(line, kind);
        auto expected = textsOf(c.before);
        expected.insert(expected.end(), c.afterBefore.begin(), c.afterBefore.end());
        EXPECT_EQ(takeAll(pending), expected) << c.name;
        EXPECT_TRUE(pending.empty()) << c.name;
    }

    // A partial inside the backlog gives way too: the host gets the newest.
    PendingLines pending;
    for (const auto& [line, kind] : backlogWithPartial) pending.add(line, kind);
    // "p3" is taken out of the middle, so the queue is as long as before and the kept lines around
    // the gap keep their order.
    pending.add("P1", LineKind::partial);
    auto expected = backlogWithoutPartial;
    expected.push_back("P1");
    EXPECT_EQ(takeAll(pending), expected);
}

TEST(PendingLines, StaysSmallWhateverComes) {
    PendingLines pending;
    pending.add("ready", LineKind::kept);
    for (int i = 0; i < 100000; ++i) {
        pending.add("level", LineKind::level);
        pending.add("partial " + std::to_string(i), LineKind::partial);
    }
    // The one line over the limit is the partial that congestion still lets in. Kept lines are let
    // in too, so the bound holds here because there is just one of them.
    EXPECT_LE(pending.size(), PendingLines::kBacklog + 1);
    const auto lines = takeAll(pending);
    EXPECT_EQ(lines.front(), "ready");
    EXPECT_EQ(lines.back(), "partial 99999");
}

// A pipe with a small buffer, as a host that reads slowly or not at all.
class Pipe {
public:
    Pipe() {
        int fds[2];
        // O_CLOEXEC keeps both ends out of programs that the test process may start, so a stray
        // copy cannot hold the pipe open.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        read_ = fds[0];
        write_ = fds[1];
        ::fcntl(write_, F_SETPIPE_SZ, 4096);
    }
    ~Pipe() {
        closeWriteEnd();
        ::close(read_);
    }
    int writeEnd() const { return write_; }
    void closeWriteEnd() {
        if (write_ >= 0) ::close(write_);
        // Makes a second call harmless, which the destructor relies on: closing the same number
        // again could hit an unrelated file that got it meanwhile.
        write_ = -1;
    }

    bool hasData(std::chrono::milliseconds within) {
        // poll also reports an empty pipe whose write end is closed, so the result may mean the
        // end of the data and not new data.
        pollfd fd{read_, POLLIN, 0};
        return ::poll(&fd, 1, static_cast<int>(within.count())) == 1;
    }

    // Reads what is there now (waiting at most `within` for the first byte).
    std::string readAvailable(std::chrono::milliseconds within = 0ms) {
        std::string text;
        char buffer[65536];
        while (hasData(text.empty() ? within : 0ms)) {
            const ssize_t got = ::read(read_, buffer, sizeof buffer);
            // Zero is the end of the pipe, a negative count an error. Without this the loop would
            // spin, as poll keeps reporting the closed end.
            if (got <= 0) break;
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }

private:
    int read_ = -1;
    int write_ = -1;
};

TEST(EventWriter, AHostThatDoesNotReadNeverHoldsUpTheCallers) {
    Pipe host;
    EventWriter writer(host.writeEnd());
    // Larger than the pipe: the writer's thread is stuck in this write.
    const std::string big = std::string(16 * 1024, 'x') + "\n";
    writer.submit(big, LineKind::kept);
    // Bytes in the pipe show that the writer's thread has taken the big line, so the lines below
    // meet an empty queue.
    ASSERT_TRUE(host.hasData(5s)) << "the writer never started writing";

    const auto submitting = Clock::now();
    writer.submit("L1\n", LineKind::level);  // nothing waits yet: queued
    writer.submit("ready\n", LineKind::kept);
    for (int i = 0; i < 10000; ++i) {
        writer.submit("L\n", LineKind::level);
        writer.submit("P" + std::to_string(i) + "\n", LineKind::partial);
    }
    writer.submit("end\n", LineKind::kept);
    EXPECT_LT(Clock::now() - submitting, 2s) << "submitting waited on the output";

    const auto flushing = Clock::now();
    EXPECT_FALSE(writer.flush(200ms));
    EXPECT_GE(Clock::now() - flushing, 200ms);
    EXPECT_LT(Clock::now() - flushing, 2s);

    // The host reads again: what was kept comes out, in order, ending with
    // the newest partial and the closing line; no more than the backlog of
    // levels and older partials before them.
    std::string written;
    // flush cannot succeed until the pipe is drained, so the loop takes turns between a short
    // flush and a read. The limit of 10 seconds ends it if nothing moves.
    const auto giveUp = Clock::now() + 10s;
    while (!writer.flush(10ms) && Clock::now() < giveUp) written += host.readAvailable();
    // The last lines may still be in the pipe when flush succeeds, as it waits for the writing and
    // not for the reading.
    written += host.readAvailable();
    ASSERT_EQ(written.compare(0, big.size(), big), 0);
    const auto lines = testing::splitLines(written.substr(big.size()));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "L1");
    EXPECT_EQ(lines[1], "ready");
    EXPECT_EQ(lines[lines.size() - 2], "P9999");
    EXPECT_EQ(lines.back(), "end");
    // Up to kBacklog lines are queued before congestion sets in; the newest partial and the
    // closing line may come on top.
    EXPECT_LE(lines.size(), PendingLines::kBacklog + 2);
}

TEST(EventWriter, AClosedHostLosesTheLinesButNothingHangs) {
    // Writing to a pipe without a reader raises SIGPIPE, which would end the test process. With
    // the signal ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);
    auto host = std::make_unique<Pipe>();
    // The duplicate outlives the Pipe, so the writer gets an open descriptor whose reader is gone.
    const int writeEnd = ::dup(host->writeEnd());
    host.reset();  // both ends closed but our duplicate of the write end
    EventWriter writer(writeEnd);
    for (int i = 0; i < 100; ++i) writer.submit("ready\n", LineKind::kept);
    // Lines that can no longer be delivered count as done, so flush returns true.
    EXPECT_TRUE(writer.flush(10s));
    ::close(writeEnd);
}

TEST(EventWriter, ConcurrentCallersNeverShareOrSplitALine) {
    constexpr int kThreads = 6;
    constexpr int kEach = 300;
    Pipe host;
    std::string written;
    std::thread reader([&] {
        for (;;) {
            // Empty text means the end of the pipe or 10 seconds of silence, and both end the
            // thread.
            std::string got = host.readAvailable(10s);
            if (got.empty()) return;  // the write end has been closed
            written += got;
        }
    });
    {
        // The block destroys the writer before the write end is closed below.
        EventWriter writer(host.writeEnd());
        std::vector<std::thread> callers;
        for (int t = 0; t < kThreads; ++t) {
            callers.emplace_back([t, &writer] {
                // Long texts make a torn write likely if lines were not whole.
                const std::string text(500 + t * 97, static_cast<char>('a' + t));
                for (int i = 0; i < kEach; ++i) {
                    const nlohmann::json kept = {{"type", "kept"}, {"caller", t}, {"index", i}};
                    writer.submit(kept.dump() + "\n", LineKind::kept);
                    const nlohmann::json partial = {{"type", "partial"}, {"text", text}};
                    writer.submit(partial.dump() + "\n", LineKind::partial);
                    writer.submit(R"({"level":0.5,"type":"level"})" "\n", LineKind::level);
                }
            });
        }
        for (auto& caller : callers) caller.join();
        EXPECT_TRUE(writer.flush(30s));
    }
    // Closing the write end lets the reader see the end and return. Its text may be used once it
    // has been joined.
    host.closeWriteEnd();
    reader.join();

    std::vector<int> nextIndex(kThreads, 0);
    for (const auto& line : testing::splitLines(written)) {
        auto event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << line.substr(0, 80);
        if (event["type"] == "kept") {
            const int caller = event["caller"];
            // Kept lines of one caller have to arrive in the order submitted, without gaps or
            // repeats. If index 5 were lost, 6 would be compared with 5 and fail.
            EXPECT_EQ(event["index"], nextIndex[caller]) << "caller " << caller;
            nextIndex[caller] = event["index"].get<int>() + 1;
        } else if (event["type"] == "partial") {
            const auto text = event["text"].get<std::string>();
            EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
        }
    }
    // After index 299 the next one is 300, so this shows that the tail was not lost. Partials and
    // levels are not counted, as congestion may drop them.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(nextIndex[t], kEach) << "caller " << t;
}

}  // namespace
}  // namespace vantorel
