// A dictation session on the fake platform, with its events captured.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "events/emitter.h"
#include "session/dictation_session.h"
#include "tests/fakes/fake_platform.h"
#include "tests/support/captured_events.h"
#include "tests/support/event_lines.h"

namespace vantorel::session_testing {

using testing::CapturedEvents;

inline RecognitionResult result(const std::string& text, bool isFinal = false,
                                std::vector<double> durations = {}) {
    RecognitionResult r;
    r.isFinal = isFinal;
    r.bestTranscription.formattedString = text;
    for (double d : durations) r.bestTranscription.segments.push_back({"w", d});
    return r;
}

inline Error assistantError(std::int64_t code, const std::string& description = "") {
    return {"kAFAssistantErrorDomain", code, description};
}

inline const Error kNoSpeech = assistantError(1110);
inline const Error kCancelled = assistantError(301);
inline const Error kBroken{"org.example.recognizer", 7, "the decoder broke"};

class SessionTest : public ::testing::Test {
protected:
    // `haltOnExit` false keeps the main queue running after the process has
    // "exited", so that the session's own guards can be watched.
    explicit SessionTest(bool haltOnExit = true) : queue(haltOnExit ? &process : nullptr) {}

    void TearDown() override {
        // Tasks hold their handlers, which hold the session: break the cycle.
        for (auto& recognizer : speech.recognizers) {
            for (auto& task : recognizer->tasks) task->handler = nullptr;
        }
    }

    void create(std::optional<std::filesystem::path> inputFile = std::nullopt,
                double maxSeconds = 300) {
        session = std::make_shared<DictationSession>(platform, std::move(inputFile), maxSeconds);
    }

    // Queues `start` as start-up does and runs the queue.
    void start() {
        queue.post([s = session] { s->start(); });
        queue.runUntilIdle();
    }

    // A session that has written "ready".
    void startRunning(std::optional<std::filesystem::path> inputFile = std::nullopt,
                      double maxSeconds = 300) {
        create(std::move(inputFile), maxSeconds);
        start();
        ASSERT_EQ(types(), std::vector<std::string>{"ready"});
    }

    void requestStop() {
        queue.post([s = session] { s->requestStop(); });
        queue.runUntilIdle();
    }

    fakes::FakeEngine& engine() { return *audio.engines.back(); }
    std::shared_ptr<fakes::FakeTask> task() { return speech.lastTask(); }
    std::size_t taskCount() const {
        return speech.recognizers.empty() ? 0 : speech.recognizers.back()->tasks.size();
    }
    std::shared_ptr<fakes::FakeBufferRequest> request() { return speech.bufferRequests.back(); }

    // Delivers through `to` (the current task by default) and runs the queue.
    void deliver(std::optional<RecognitionResult> r, std::optional<Error> e = std::nullopt,
                 std::shared_ptr<fakes::FakeTask> to = nullptr) {
        (to ? to : task())->deliver(std::move(r), std::move(e));
        queue.runUntilIdle();
    }
    void deliverError(const Error& e) { deliver(std::nullopt, e); }

    void changeConfiguration() {
        engine().fireConfigurationChange();
        queue.runUntilIdle();
    }

    std::vector<nlohmann::json> events() { return testing::parseEvents(captured.text()); }

    // Event types in order, "level" events left out.
    std::vector<std::string> types() {
        std::vector<std::string> out;
        for (const auto& event : events()) {
            if (event["type"] != "level") out.push_back(event["type"].get<std::string>());
        }
        return out;
    }

    // The "text" of every "partial" event, in order.
    std::vector<std::string> partials() {
        std::vector<std::string> out;
        for (const auto& event : testing::eventsOfType(events(), "partial")) {
            out.push_back(event["text"].get<std::string>());
        }
        return out;
    }

    nlohmann::json lastEvent() {
        auto all = events();
        return all.empty() ? nlohmann::json() : all.back();
    }

    // The closing event and exit status, checked together.
    void expectEnd(const std::string& reason) {
        EXPECT_EQ(lastEvent(), (nlohmann::json{{"type", "end"}, {"reason", reason}}));
        EXPECT_EQ(process.exitStatus, 0);
    }
    void expectError(const std::string& code) {
        EXPECT_EQ(lastEvent(), (nlohmann::json{{"type", "error"}, {"code", code}}));
        EXPECT_EQ(process.exitStatus, 1);
    }
    void expectStillRunning() {
        EXPECT_FALSE(process.exitStatus.has_value());
        const auto t = types();
        EXPECT_TRUE(std::find(t.begin(), t.end(), "end") == t.end());
        EXPECT_TRUE(std::find(t.begin(), t.end(), "error") == t.end());
    }

    fakes::FakeProcess process;
    fakes::FakeMainQueue queue;
    fakes::FakeSpeechService speech;
    fakes::FakeAudioService audio{queue};
    Platform platform{queue, queue, process, speech, audio};
    CapturedEvents captured;
    std::shared_ptr<DictationSession> session;
};

// A case of a table prints as its name in test output.
#define VANTOREL_PRINTS_AS_NAME(Case) \
    [[maybe_unused]] void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// A table of cases, each run on a fresh session. `Case` has a `name`.
template <class Case>
class SessionCaseTest : public SessionTest, public ::testing::WithParamInterface<Case> {
protected:
    explicit SessionCaseTest(bool haltOnExit = true) : SessionTest(haltOnExit) {}
    const Case& param() const { return this->GetParam(); }
};

}  // namespace vantorel::session_testing
