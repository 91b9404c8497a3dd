// The stop controls on the real main queue: the dictation test host (the
// product's start-up wiring over scripted speech and audio that answer from
// their own threads) is run as a host runs the product.
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/event_lines.h"
#include "tests/support/process_runner.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ChildProcess;

constexpr auto kPatience = 30s;  // a bound for a stuck child, not a measurement

const json kStopped = {{"type", "end"}, {"reason", "stopped"}};
const json kFinal = {{"type", "end"}, {"reason", "final"}};

class Host {
public:
    explicit Host(std::vector<std::string> arguments = {})
        : child_(DICTATION_TEST_HOST, arguments) {}

    // Reads events until one equals `wanted` ("level" events are kept aside);
    // fails the test if the output ends first.
    void waitFor(const json& wanted) {
        for (;;) {
            auto line = child_.readLine(kPatience);
            ASSERT_TRUE(line.has_value()) << "no " << wanted.dump() << " after " << seen().dump();
            const json event = json::parse(*line);
            record(event);
            if (event == wanted) return;
        }
    }

    // Ends the run: everything it still writes, then how it ended.
    testing::Finished finish() {
        auto finished = child_.wait(kPatience);
        EXPECT_FALSE(child_.timedOut());
        for (const auto& event : testing::parseEvents(finished.standardOutput)) {
            record(event);
            rest_.push_back(event);
        }
        return finished;
    }

    ChildProcess& child() { return child_; }
    json seen() const { return json(events_); }
    const std::vector<json>& rest() const { return rest_; }
    const std::vector<json>& levels() const { return levels_; }

    // The "partial" texts in order.
    std::vector<std::string> partials() const {
        std::vector<std::string> texts;
        for (const auto& event : events_) {
            if (event["type"] == "partial") texts.push_back(event["text"]);
        }
        return texts;
    }
    json last() const { return events_.empty() ? json() : events_.back(); }

private:
    void record(const json& event) {
        if (event["type"] == "level") {
            levels_.push_back(event);
        } else {
            events_.push_back(event);
        }
    }

    ChildProcess child_;
    std::vector<json> events_;
    std::vector<json> levels_;
    std::vector<json> rest_;
};

// A clean normal end: status 0, nothing on standard error (a thread
// sanitizer's report would land there), the end event last.
void expectEndedWith(Host& host, const json& closing) {
    const auto finished = host.finish();
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_EQ(finished.standardError, "");
    EXPECT_EQ(host.last(), closing) << host.seen().dump();
}

TEST(StopLines, EachTrimmedFormEndsTheDictationStopped) {
    const std::vector<std::string> lines = {
        "stop\n",
        "  stop  \n",
        "stop\r\n",
        "\tstop\n",
        "\xC2\xA0stop\xE3\x80\x80\n",
        "Stop\nSTOP\nstop now\n\n\xE2\x80\xA8stop\xC2\x85\n",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(json(line).dump());
        Host host;
        host.waitFor({{"type", "partial"}, {"text", "hello"}});
        host.child().writeInput(line);
        expectEndedWith(host, kStopped);
        EXPECT_EQ(host.partials(), (std::vector<std::string>{"hello", "hello world"}));
    }
}

TEST(StopLines, SecondStopLineChangesNothing) {
    Host host;
    host.waitFor({{"type", "ready"}});
    host.child().writeInput("stop\nstop\n");
    expectEndedWith(host, kStopped);
    int closing = 0;
    for (const auto& event : host.seen()) closing += event["type"] == "end" || event["type"] == "error";
    EXPECT_EQ(closing, 1);
}

TEST(EndOfInput, StopsALiveDictation) {
    Host host;
    host.waitFor({{"type", "partial"}, {"text", "hello"}});
    host.child().closeInput();
    expectEndedWith(host, kStopped);
    EXPECT_EQ(host.partials().back(), "hello world");
}

TEST(EndOfInput, AtOnceStopsALiveDictationBeforeOrAfterReady) {
    Host host;
    host.child().closeInput();
    expectEndedWith(host, kStopped);
}

TEST(EndOfInput, LeavesAFileToBeTranscribedToItsEnd) {
    Host host({"--input-file", "/recordings/talk.flac"});
    host.child().closeInput();
    host.waitFor({{"type", "ready"}});
    host.child().sendSignal(SIGUSR1);  // the recognizer reaches the end of the file
    expectEndedWith(host, kFinal);
    EXPECT_EQ(host.partials(), (std::vector<std::string>{"hello", "hello world"}));
    EXPECT_TRUE(host.levels().empty());
}

TEST(StopLines, StopInFileModeFinishesTheTask) {
    Host host({"--input-file", "/recordings/talk.flac"});
    host.waitFor({{"type", "ready"}});
    host.child().writeInput("stop\n");
    expectEndedWith(host, kStopped);
    EXPECT_EQ(host.partials(), std::vector<std::string>{"hello world"});
}

TEST(Signals, EndTheProcessAtOnceWithStatusZeroAndNoEvent) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        Host host;
        host.waitFor({{"type", "partial"}, {"text", "hello"}});
        host.child().sendSignal(signalNumber);
        const auto finished = host.finish();
        EXPECT_EQ(finished.exitStatus, 0);
        EXPECT_FALSE(finished.signal.has_value());
        EXPECT_EQ(finished.standardError, "");
        for (const auto& event : host.rest()) {
            EXPECT_EQ(event["type"], "level") << event.dump();
        }
    }
}

TEST(LiveDictation, InputChangeRebuildsAcrossThreadsWithoutLosingText) {
    Host host;
    host.waitFor({{"type", "partial"}, {"text", "hello"}});
    host.child().sendSignal(SIGUSR2);
    host.waitFor({{"type", "partial"}, {"text", "hello hello"}});
    host.child().writeInput("stop\n");
    expectEndedWith(host, kStopped);
    EXPECT_EQ(host.partials().back(), "hello hello world");
    // Levels wait for "ready": the first pipeline's buffers may all come
    // before it and give none. The rebuilt pipeline's first buffer gives one
    // (a new meter): samples of 0.1 are -20 dB.
    ASSERT_GE(host.levels().size(), 1u);
    for (const auto& level : host.levels()) EXPECT_EQ(level["level"], 0.81);
}

}  // namespace
}  // namespace vantorel
