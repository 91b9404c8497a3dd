// The built program taking dictation from the microphone, run as a host runs
// it, against private sound servers (PulseAudio, and PipeWire through
// pipewire-pulse) whose null-sink monitors are the microphones and recorded
// speech is the speaker: one suite, run against each server.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
using testing::ChildProcess;
using testing::PulseServer;
using testing::SoundServer;
using testing::SoundServerKind;

const std::filesystem::path kGoForward = "/usr/share/pocketsphinx/test/data/goforward.raw";  // "go forward ten meters"
const std::filesystem::path kYoungMan =  // "he was not an ill disposed young man"
    "/usr/share/pocketsphinx/test/data/librivox/sense_and_sensibility_01_austen_64kb-0880.wav";

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isType(const json& event, const std::string& type) { return event.value("type", "") == type; }

std::function<bool(const json&)> partialWith(const std::string& word) {
    return [word](const json& event) {
        return isType(event, "partial") && lowered(event.value("text", "")).find(word) != std::string::npos;
    };
}

// One run of the program, its events read as they come.
class Dictation {
public:
    Dictation() : child_(VANTOREL_BINARY, testing::speechModelArguments()), started_(std::chrono::steady_clock::now()) {}

    // Reads events until one satisfies `until`; false when the output ends
    // or `limit` passes first. The limit is a hang guard: the first words of
    // a dictation wait for the model to load, and under ThreadSanitizer
    // beside two CPU hogs and other builds (a load of 8 to 16 on two cores)
    // they came 15 to 22 s after the speech, and once not within 60 s.
    bool readUntil(const std::function<bool(const json&)>& until, std::chrono::seconds limit = 180s) {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < giveUp) {
            auto line = child_.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                giveUp - std::chrono::steady_clock::now()));
            if (!line) return false;
            events_.push_back(json::parse(*line));
            if (until(events_.back())) return true;
        }
        return false;
    }

    // Waits for the end of the process and reads the rest of its events.
    testing::Finished finish() {
        auto finished = child_.wait(60s);
        EXPECT_FALSE(child_.timedOut()) << "the program did not end";
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        for (const auto& line : testing::splitLines(finished.standardOutput)) events_.push_back(json::parse(line));
        return finished;
    }

    ChildProcess& child() { return child_; }
    const std::vector<json>& events() const { return events_; }
    std::size_t eventCount() const { return events_.size(); }
    double seconds() const { return seconds_; }

    std::vector<json> ofType(const std::string& type, std::size_t from = 0) const {
        std::vector<json> found;
        for (std::size_t i = from; i < events_.size(); ++i)
            if (isType(events_[i], type)) found.push_back(events_[i]);
        return found;
    }
    std::string lastText() const {
        const auto partials = ofType("partial");
        return partials.empty() ? "" : lowered(partials.back()["text"].get<std::string>());
    }

private:
    ChildProcess child_;
    std::chrono::steady_clock::time_point started_;
    std::vector<json> events_;
    double seconds_ = 0;
};

// Level events: 0, or from 0.05 to 1; no more than 30 a second over the run.
void expectSaneLevels(const Dictation& dictation) {
    const auto levels = dictation.ofType("level");
    EXPECT_FALSE(levels.empty()) << "no level events";
    for (const auto& event : levels) {
        const double level = event["level"].get<double>();
        EXPECT_TRUE(level == 0 || (level >= 0.05 && level <= 1)) << event.dump();
    }
    EXPECT_LE(double(levels.size()), 30 * dictation.seconds() + 1) << "over " << dictation.seconds() << " s";
}

// Waits until `holds` is true, asking every 20 ms; false after 20 s.
bool eventually(const std::function<bool()>& holds, std::chrono::seconds patience = 20s) {
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (holds()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The program's recording stream on the server: its index and the name of
// its source; none while there is no such stream.
struct Stream {
    int index;
    std::string source;
};
std::optional<Stream> dictationStream(const SoundServer& server) {
    const auto sources = json::parse(server.pactl({"-f", "json", "list", "short", "sources"}));
    for (const auto& output : json::parse(server.pactl({"-f", "json", "list", "source-outputs"}))) {
        if (output["properties"].value("media.name", "") != "dictation") continue;
        for (const auto& source : sources)
            if (source["index"] == output["source"]) return Stream{output["index"].get<int>(), source["name"]};
    }
    return std::nullopt;
}

bool recordsFrom(const SoundServer& server, const std::string& source) {
    const auto stream = dictationStream(server);
    return stream && stream->source == source;
}

class Microphone : public ::testing::TestWithParam<SoundServerKind> {
protected:
    void SetUp() override {
        try {
            server_ = testing::startSoundServer(GetParam());
        } catch (const testing::SoundServerUnavailable& missing) {
            GTEST_SKIP() << toString(GetParam()) << " cannot run here: " << missing.what();
        }
        server_->useInThisProcess();
    }

    void TearDown() override { ::unsetenv("PULSE_SOURCE"); }

    // Makes `source` the default and waits until the server says it is.
    void makeDefault(const std::string& source) {
        server_->setDefaultSource(source);
        ASSERT_TRUE(eventually([&] { return server_->defaultSource() == source; })) << source;
    }

    // After a restart of the server: the program records from "mic" again
    // within `patience`; else the test fails with what the server and the
    // program show, once the dictation is stopped.
    void expectRecordingAgain(Dictation& dictation, std::chrono::seconds patience, const std::string& restart) {
        if (eventually([&] { return recordsFrom(*server_, "mic.monitor"); }, patience)) return;
        const auto streams = server_->pactl({"list", "source-outputs"});
        const auto defaultSource = server_->defaultSource();
        dictation.child().writeInput("stop\n");
        const auto finished = dictation.finish();
        FAIL() << "not recording again; " << restart << "; the server's default source: " << defaultSource
               << "; the program's last event: " << dictation.events().back()
               << "; its standard error: " << finished.standardError << "; the server's streams:\n"
               << streams;
    }

    void say(const std::filesystem::path& speech, const std::string& sink = "mic") {
        auto player = speech.extension() == ".raw" ? server_->playRaw(speech, sink, "s16le", 16000, 1)
                                                   : server_->playFile(speech, sink);
        EXPECT_EQ(player->wait(60s).exitStatus, 0) << "playing " << speech;
    }

    // Stops the dictation as a host does: it ends "stopped" with each of
    // `words` in its transcript.
    testing::Finished stopExpecting(Dictation& dictation, const std::vector<std::string>& words) {
        dictation.child().writeInput("stop\n");
        auto finished = dictation.finish();
        EXPECT_EQ(finished.exitStatus, 0) << finished.standardError;
        EXPECT_FALSE(dictation.events().empty());
        if (!dictation.events().empty()) {
            EXPECT_EQ(dictation.events().back(), (json{{"type", "end"}, {"reason", "stopped"}}));
        }
        for (const auto& word : words)
            EXPECT_NE(dictation.lastText().find(word), std::string::npos) << word << ": " << dictation.lastText();
        return finished;
    }

    std::unique_ptr<SoundServer> server_;
};

TEST_P(Microphone, StopLineOrClosedInputEndsWithTheLastWordsAndStopped) {
    for (const bool closeInput : {false, true}) {
        SCOPED_TRACE(closeInput ? "closed input" : "stop line");
        Dictation dictation;
        ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
        say(kGoForward);
        ASSERT_TRUE(dictation.readUntil(partialWith("forward")));
        const auto stopAt = dictation.eventCount();
        if (closeInput) dictation.child().closeInput();
        else dictation.child().writeInput("stop\n");
        const auto finished = dictation.finish();

        EXPECT_EQ(finished.exitStatus, 0);
        const auto& events = dictation.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), (json{{"type", "end"}, {"reason", "stopped"}}));
        EXPECT_EQ(dictation.ofType("end").size(), 1u);
        EXPECT_TRUE(dictation.ofType("error").empty());
        EXPECT_FALSE(dictation.ofType("partial", stopAt).empty()) << "no last partial after the stop";
        EXPECT_NE(dictation.lastText().find("go forward"), std::string::npos) << dictation.lastText();
        EXPECT_NE(dictation.lastText().find("10"), std::string::npos) << dictation.lastText();
        // Nothing but levels before "ready".
        const auto ready = std::find_if(events.begin(), events.end(), [](const json& e) { return !isType(e, "level"); });
        ASSERT_NE(ready, events.end());
        EXPECT_TRUE(isType(*ready, "ready")) << ready->dump();
        expectSaneLevels(dictation);
        EXPECT_EQ(finished.standardError, "");
    }
}

TEST_P(Microphone, SigtermEndsAtOnceWithStatusZeroAndNoEnd) {
    Dictation dictation;
    ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
    say(kGoForward);
    ASSERT_TRUE(dictation.readUntil(partialWith("forward")));
    dictation.child().sendSignal(SIGTERM);
    const auto finished = dictation.finish();
    EXPECT_EQ(finished.exitStatus, 0);
    EXPECT_TRUE(dictation.ofType("end").empty());
    EXPECT_TRUE(dictation.ofType("error").empty());
}

TEST_P(Microphone, WordsBeforeAndAfterASwitchOfTheDefaultSourceBothStay) {
    server_->addNullSink("headset", 48000, 1);
    makeDefault("mic.monitor");
    Dictation dictation;
    ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
    say(kGoForward, "mic");
    ASSERT_TRUE(dictation.readUntil(partialWith("forward")));

    // Until the switch the headset is not heard; after it, only the headset.
    makeDefault("headset.monitor");
    say(kYoungMan, "headset");
    ASSERT_TRUE(dictation.readUntil(partialWith("young"))) << dictation.lastText();
    stopExpecting(dictation, {"forward", "young"});
}

TEST_P(Microphone, SpeechRightAfterReadyIsHeardWhileTheModelLoads) {
    // "ready" comes once the recording runs, and the model starts loading
    // just before it: the speaker starts then, "go" half a second in. Speech
    // played before "ready" is not promised: on a busy machine, or under a
    // sanitizer, the program may not be recording yet (under ThreadSanitizer
    // beside two CPU hogs, "ready" came 0.45 to 1.3 s after the start).
    Dictation dictation;
    ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
    say(kGoForward);
    const bool heardLive = dictation.readUntil(partialWith("10"));
    const auto heardBeforeStop = dictation.lastText();
    // Stopped either way: what the program heard in the end, and the levels
    // it measured, tell a slow recognizer from sound that never arrived.
    dictation.child().writeInput("stop\n");
    const auto finished = dictation.finish();
    double loudest = 0;
    for (const auto& level : dictation.ofType("level")) loudest = std::max(loudest, level["level"].get<double>());
    EXPECT_TRUE(heardLive) << "no \"10\" in time: \"" << heardBeforeStop << "\"; after the stop: \""
                           << dictation.lastText() << "\"; loudest level " << loudest << " in "
                           << dictation.ofType("level").size() << " level events";
    EXPECT_EQ(finished.exitStatus, 0) << finished.standardError;
    EXPECT_EQ(dictation.lastText().rfind("go forward", 0), 0u) << dictation.lastText();
}

TEST_P(Microphone, RemovingTheSourceInUseGoesOnWithTheNextDefault) {
    // After the removal a PipeWire server names no real default for a few
    // ms; whether the rebuild looks in that moment is a race, so it runs
    // many times. A sanitizer's build watches the same path a few times
    // over: each run of its program is several times slower, and the plain
    // build hunts the race.
#ifdef VANTOREL_SANITIZED
    constexpr int kRemovals = 8;
#else
    constexpr int kRemovals = 30;
#endif
    for (int removal = 1; removal <= kRemovals; ++removal) {
        SCOPED_TRACE("removal " + std::to_string(removal));
        const auto module = server_->addNullSink("brief", 44100, 2);
        makeDefault("brief.monitor");
        Dictation dictation;
        ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
        ASSERT_TRUE(eventually([&] { return recordsFrom(*server_, "brief.monitor"); }));

        server_->unloadModule(module);
        ASSERT_TRUE(eventually([&] {
            const auto stream = dictationStream(*server_);
            return stream && stream->source != "brief.monitor";
        })) << "no recording after the removal";
        dictation.child().writeInput("stop\n");
        const auto finished = dictation.finish();
        ASSERT_EQ(finished.exitStatus, 0) << finished.standardError;
        ASSERT_EQ(dictation.events().back(), (json{{"type", "end"}, {"reason", "stopped"}}));
        ASSERT_EQ(finished.standardError, "");
    }
}

TEST_P(Microphone, PulseSourceChoosesTheMicrophone) {
    server_->addNullSink("chosen", 16000, 1);
    ::setenv("PULSE_SOURCE", "chosen.monitor", 1);
    Dictation dictation;
    ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
    EXPECT_TRUE(eventually([&] { return recordsFrom(*server_, "chosen.monitor"); }));
    EXPECT_EQ(server_->defaultSource(), "mic.monitor");
    say(kGoForward, "chosen");
    ASSERT_TRUE(dictation.readUntil(partialWith("forward"))) << dictation.lastText();
    stopExpecting(dictation, {"forward"});
}

TEST_P(Microphone, APulseSourceThatIsNotThereIsNamedWhenTheStartFails) {
    ::setenv("PULSE_SOURCE", "nothing-by-this-name", 1);
    Dictation dictation;  // standard input stays open: only the failure may end the run
    const auto finished = dictation.finish();
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(dictation.events(), (std::vector<json>{{{"type", "error"}, {"code", "failed"}}}));
    const auto lines = testing::splitLines(finished.standardError);
    ASSERT_EQ(lines.size(), 2u) << finished.standardError;
    EXPECT_EQ(lines[0], "start failed: vantorel-dictation 1");
    // What was found, not every cause there could be.
    EXPECT_EQ(lines[1], "no microphone to listen to: the source \"nothing-by-this-name\" that PULSE_SOURCE names is "
                        "not there");
}

TEST_P(Microphone, AMoveByTheUserIsKeptUntilTheDefaultSourceChanges) {
    server_->addNullSink("other", 48000, 1);
    server_->addNullSink("third", 16000, 1);
    makeDefault("mic.monitor");
    Dictation dictation;
    ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
    say(kGoForward, "mic");
    ASSERT_TRUE(dictation.readUntil(partialWith("forward")));

    // As a mixer moves it. The program then records anew (another stream)
    // from where the user put it, not from the default.
    const auto moved = dictationStream(*server_);
    ASSERT_TRUE(moved);
    const auto recordsAnew = [&] {
        const auto stream = dictationStream(*server_);
        return stream && stream->index != moved->index;
    };
    // Now and then pipewire-pulse leaves a move undone: the stream stays on
    // its source, more often on a busy machine (three times in a row seen
    // under ThreadSanitizer with two CPU hogs beside it). Then the move is
    // made again, as a user would make it; a stream that did move and was
    // not followed fails the test.
    bool followed = false;
    for (int attempt = 0; attempt < 5 && !followed; ++attempt) {
        server_->pactl({"move-source-output", std::to_string(moved->index), "other.monitor"});
        followed = eventually(recordsAnew, 10s);
        if (!followed && !recordsFrom(*server_, moved->source)) break;
    }
    ASSERT_TRUE(followed) << "not recording anew after the move; the server's streams:\n"
                          << server_->pactl({"list", "source-outputs"});
    EXPECT_TRUE(recordsFrom(*server_, "other.monitor")) << dictationStream(*server_)->source;
    say(kYoungMan, "other");
    ASSERT_TRUE(dictation.readUntil(partialWith("young"))) << dictation.lastText();

    // A new default source ends the user's choice.
    makeDefault("third.monitor");
    EXPECT_TRUE(eventually([&] { return recordsFrom(*server_, "third.monitor"); }))
        << "the server's streams:\n" << server_->pactl({"list", "source-outputs"});
    stopExpecting(dictation, {"forward", "young"});
}

TEST_P(Microphone, AServerRestartedMidDictationKeepsTheEarlierText) {
    Dictation dictation;
    ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
    say(kGoForward);
    ASSERT_TRUE(dictation.readUntil(partialWith("forward")));

    const auto restarting = std::chrono::steady_clock::now();
    server_->restart();
    const std::chrono::duration<double> restartTook = std::chrono::steady_clock::now() - restarting;
    ASSERT_NO_FATAL_FAILURE(expectRecordingAgain(
        dictation, 20s, "the server took " + std::to_string(restartTook.count()) + " s to come back with its source"));
    say(kYoungMan);
    ASSERT_TRUE(dictation.readUntil(partialWith("young"))) << dictation.lastText();
    EXPECT_EQ(stopExpecting(dictation, {"forward", "young"}).standardError, "");
}

// PipeWire answers before its session manager has started, and that names
// the default source only once it runs: seconds later on a busy machine.
// The dictation goes on into the same text once it has.
TEST_P(Microphone, AServerWhoseSessionManagerStartsLateKeepsTheEarlierText) {
    if (GetParam() != SoundServerKind::pipewire) GTEST_SKIP() << "PulseAudio names its default source itself";
    auto& pipewire = static_cast<testing::PipeWireServer&>(*server_);
    Dictation dictation;
    ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
    say(kGoForward);
    ASSERT_TRUE(dictation.readUntil(partialWith("forward")));

    // Later than the five seconds a lost server is given to come back.
    pipewire.restartWithSessionManagerAfter(6s);
    ASSERT_NO_FATAL_FAILURE(expectRecordingAgain(dictation, 30s, "its session manager started 6 s late"));
    say(kYoungMan);
    ASSERT_TRUE(dictation.readUntil(partialWith("young"))) << dictation.lastText();
    EXPECT_EQ(stopExpecting(dictation, {"forward", "young"}).standardError, "");
}

TEST_P(Microphone, AServerThatComesBackWithoutADefaultSourceEndsWithTheStartFailedLine) {
    if (GetParam() != SoundServerKind::pipewire) GTEST_SKIP() << "PulseAudio names its default source itself";
    auto& pipewire = static_cast<testing::PipeWireServer&>(*server_);
    Dictation dictation;
    ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
    pipewire.restartWithSessionManagerAfter(std::nullopt);
    const auto finished = dictation.finish();
    EXPECT_EQ(finished.exitStatus, 1);
    ASSERT_FALSE(dictation.events().empty());
    EXPECT_EQ(dictation.events().back(), (json{{"type", "error"}, {"code", "failed"}}));
    const auto lines = testing::splitLines(finished.standardError);
    ASSERT_EQ(lines.size(), 2u) << finished.standardError;
    EXPECT_EQ(lines[0], "start failed: vantorel-dictation 1");
    EXPECT_EQ(lines[1], "no microphone to listen to: the sound server came back but named no default source within "
                        "20 s");
}

TEST_P(Microphone, AServerThatDoesNotComeBackEndsWithTheStartFailedLine) {
    Dictation dictation;
    ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
    server_->kill();
    const auto finished = dictation.finish();
    EXPECT_EQ(finished.exitStatus, 1);
    ASSERT_FALSE(dictation.events().empty());
    EXPECT_EQ(dictation.events().back(), (json{{"type", "error"}, {"code", "failed"}}));
    const auto lines = testing::splitLines(finished.standardError);
    ASSERT_EQ(lines.size(), 2u) << finished.standardError;
    EXPECT_EQ(lines[0], "start failed: vantorel-dictation 1");
    // libpulse's words for the failed connection follow in parentheses.
    EXPECT_EQ(lines[1].rfind("no microphone to listen to: the sound server went away and did not come back within 5 s (",
                             0),
              0u)
        << lines[1];
}

TEST_P(Microphone, AHostStopsWhileTheServerIsAwaited) {
    for (const std::string how : {"stop line", "closed input", "SIGTERM"}) {
        SCOPED_TRACE(how);
        Dictation dictation;
        ASSERT_TRUE(dictation.readUntil([](const json& event) { return isType(event, "ready"); }));
        server_->kill();
        // The server is waited for on the capture side; the program still
        // answers its host, before the wait could have run out.
        if (how == "stop line") dictation.child().writeInput("stop\n");
        if (how == "closed input") dictation.child().closeInput();
        if (how == "SIGTERM") dictation.child().sendSignal(SIGTERM);
        const auto finished = dictation.finish();
        EXPECT_EQ(finished.exitStatus, 0) << finished.standardError;
        EXPECT_TRUE(dictation.ofType("error").empty());
        if (how == "SIGTERM") EXPECT_TRUE(dictation.ofType("end").empty());
        else EXPECT_EQ(dictation.events().back(), (json{{"type", "end"}, {"reason", "stopped"}}));
        server_->restart();
    }
}

INSTANTIATE_TEST_SUITE_P(OnEachServer, Microphone,
                         ::testing::Values(SoundServerKind::pulseaudio, SoundServerKind::pipewire),
                         [](const auto& info) { return toString(info.param); });

TEST(MicrophoneWithoutServer, StartFailsAtOnceWithStatusOne) {
    const auto scratch =
        std::filesystem::temp_directory_path() / ("vantorel-no-pulse-e2e-" + std::to_string(::getpid()));
    testing::useNoSoundServer(scratch);
    // Standard input stays open: only the failure may end the run.
    auto finished = testing::runDictation(testing::speechModelArguments(), "", 60s, /*keepInputOpen=*/true);
    std::filesystem::remove_all(scratch);
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.standardOutput, "{\"code\":\"failed\",\"type\":\"error\"}\n");
    const auto lines = testing::splitLines(finished.standardError);
    ASSERT_EQ(lines.size(), 2u) << finished.standardError;
    EXPECT_EQ(lines[0].rfind("start failed: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].find("unexpected"), std::string::npos) << "no plain words: " << lines[1];
}

TEST(MicrophoneRefused, ARefusingServerEndsWithPermissionDenied) {
    PulseServer server(PulseServer::Access::refused);
    server.useInThisProcess();
    auto finished = testing::runDictation(testing::speechModelArguments(), "", 60s, /*keepInputOpen=*/true);
    EXPECT_EQ(finished.exitStatus, 1);
    EXPECT_EQ(finished.standardOutput, "{\"code\":\"permission-denied\",\"type\":\"error\"}\n");
}

}  // namespace
}  // namespace vantorel
