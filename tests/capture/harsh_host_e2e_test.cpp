// The built program taking dictation for a host that misbehaves: one that
// stops reading standard output (a small pipe left full), and one that starts
// and ends dictations in quick succession. A private PulseAudio server plays
// speech into the microphone all along.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/capture/sound_server.h"
#include "tests/support/event_lines.h"
#include "tests/support/process_runner.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::PulseServer;

const std::filesystem::path kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";  // 16 kHz s16le

bool isType(const json& event, const std::string& type) { return event.value("type", "") == type; }

class HarshHost : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<PulseServer>();
        server_->useInThisProcess();
        // Speech without pause for as long as any test here runs.
        std::ifstream in(kGoForward, std::ios::binary);
        ASSERT_TRUE(in) << kGoForward << " is missing (pocketsphinx-testdata)";
        const std::string once((std::istreambuf_iterator<char>(in)), {});
        const auto looped = server_->folder() / "speech.raw";
        std::ofstream out(looped, std::ios::binary);
        for (int i = 0; i < 100; ++i) out << once;
        out.close();
        speaker_ = server_->playRaw(looped, "mic", "s16le", 16000, 1);
    }

    // Reads events until "ready"; fails when anything else but "level"
    // comes first.
    static void readUntilReady(ChildProcess& dictation) {
        for (;;) {
            const auto line = dictation.readLine(60s);
            ASSERT_TRUE(line) << "no \"ready\"";
            const auto event = json::parse(*line);
            if (isType(event, "ready")) return;
            ASSERT_TRUE(isType(event, "level")) << *line;
        }
    }

    // Stops reading and waits until each program has filled its pipe and
    // its writes are stuck: the unread bytes no longer grow, although levels
    // and partials keep coming.
    static void leaveTheOutputsFull(const std::vector<std::unique_ptr<ChildProcess>>& dictations) {
        struct Watch {
            int unread = -1;
            Clock::time_point unchangedSince = Clock::now();
        };
        std::vector<Watch> watches(dictations.size());
        for (const auto& dictation : dictations) dictation->stopReadingOutput();
        const auto full = [](const Watch& watch) {
            return watch.unread > 2048 && Clock::now() - watch.unchangedSince > 2s;
        };
        const auto giveUp = Clock::now() + 120s;
        while (Clock::now() < giveUp) {
            std::this_thread::sleep_for(100ms);
            for (std::size_t i = 0; i < dictations.size(); ++i) {
                const int now = dictations[i]->unreadOutputBytes();
                if (now != watches[i].unread) watches[i] = {now, Clock::now()};
            }
            if (std::all_of(watches.begin(), watches.end(), full)) return;
        }
        for (std::size_t i = 0; i < dictations.size(); ++i)
            EXPECT_TRUE(full(watches[i])) << "output " << i << " never filled up: " << watches[i].unread << " bytes unread";
        FAIL();
    }

    std::unique_ptr<PulseServer> server_;
    std::unique_ptr<ChildProcess> speaker_;
};

TEST_F(HarshHost, AnUnreadOutputHoldsUpNeitherSignalsNorStop) {
    enum class Ending { sigterm, sigint, stopNeverRead, stopThenRead };
    const std::vector<Ending> endings = {Ending::sigterm, Ending::sigint, Ending::stopNeverRead, Ending::stopThenRead};
    // One dictation per ending, side by side: a pipe takes seconds of levels
    // to fill.
    std::vector<std::unique_ptr<ChildProcess>> dictations;
    for (std::size_t i = 0; i < endings.size(); ++i) {
        dictations.push_back(std::make_unique<ChildProcess>(VANTOREL_BINARY, testing::speechModelArguments()));
        dictations.back()->setOutputPipeSize(4096);
    }
    for (const auto& dictation : dictations) ASSERT_NO_FATAL_FAILURE(readUntilReady(*dictation));
    ASSERT_NO_FATAL_FAILURE(leaveTheOutputsFull(dictations));

    for (std::size_t i = 0; i < endings.size(); ++i) {
        const Ending ending = endings[i];
        ChildProcess& dictation = *dictations[i];
        SCOPED_TRACE(static_cast<int>(ending));
        const auto asked = Clock::now();
        switch (ending) {
            case Ending::sigterm: dictation.sendSignal(SIGTERM); break;
            case Ending::sigint: dictation.sendSignal(SIGINT); break;
            case Ending::stopNeverRead:
            case Ending::stopThenRead: dictation.writeInput("stop\n"); break;
        }
        if (ending == Ending::stopThenRead) {
            // The host comes back within the patience: the closing event
            // still reaches it, after what was kept for it.
            std::this_thread::sleep_for(1s);
            dictation.resumeReadingOutput();
            std::optional<std::string> line, last;
            while ((line = dictation.readLine(30s))) last = line;
            ASSERT_TRUE(last);
            EXPECT_EQ(json::parse(*last), (json{{"type", "end"}, {"reason", "stopped"}}));
        }
        const auto finished = dictation.wait(60s);
        const auto took = Clock::now() - asked;
        EXPECT_FALSE(dictation.timedOut()) << "the program did not end";
        EXPECT_EQ(finished.exitStatus, 0);
        EXPECT_EQ(finished.standardError, "");
        // A signal ends it at once, and one that waited on this output would
        // never end it (nothing reads it); "stop" waits at most the grace for
        // the last words and the patience for the host. Generous on a busy
        // machine: there the plain build's exits took up to 0.12 s, while a
        // ThreadSanitizer build's, which unmaps the sanitizer's shadow memory
        // too, took 3.2 s once with two CPU hogs beside a test run.
        const bool signalled = ending == Ending::sigterm || ending == Ending::sigint;
#ifdef VANTOREL_SANITIZED
        const auto signalBound = 8s;
#else
        const auto signalBound = 3s;
#endif
        EXPECT_LT(took, signalled ? signalBound : 15s)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    }
}

TEST_F(HarshHost, ReadyComesBeforeAnyLevelInEveryStart) {
    for (int start = 0; start < 50; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ChildProcess dictation(VANTOREL_BINARY, testing::speechModelArguments());
        const auto first = dictation.readLine(60s);
        ASSERT_TRUE(first) << "no event";
        EXPECT_EQ(json::parse(*first), (json{{"type", "ready"}}));
        // Levels do come, once "ready" is out.
        bool levelSeen = false;
        while (!levelSeen) {
            const auto line = dictation.readLine(30s);
            ASSERT_TRUE(line) << "no level after \"ready\"";
            levelSeen = isType(json::parse(*line), "level");
        }
        dictation.sendSignal(SIGTERM);
        EXPECT_EQ(dictation.wait(30s).exitStatus, 0);
    }
}

}  // namespace
}  // namespace vantorel
