// How the first words of a live dictation are heard, through the program's
// own live decoding path (DecodingTask, 100 ms chunks, voice activity
// detection), on the recorded speech of pocketsphinx-testdata:
//
//   cold         the model's default front end, each utterance heard once
//   replay       the same, with each utterance heard again with its own
//                cepstral mean (what a first dictation on a source does)
//   primed       starting from the state that a dictation of the previous
//                clip saved for the same source, each utterance heard once
//   again        the same, each utterance heard again (what a later
//                dictation does)
//
// Each clip is followed by 2 s of silence before the audio ends, as when a
// speaker pauses before stopping; the audio is all there at once, and the
// second hearing is not bounded by time, so that these columns show what
// each form hears whatever the machine's speed. Then, fed in real time and
// stopped 0.3 s after its speech (before voice activity detection ends the
// utterance), with the program's own bound on the second hearing, each clip
// shows what a stop at once gets and how long it waits for the final result.
//
//   live_priming_bench [CHANNEL...]    CHANNEL: recorded (default), quiet
//                                      (1 % of the level), lowpass (1.5 kHz)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/speech/decoding_task.h"
#include "platform/linux/speech/model_files.h"
#include "tests/speech/speech_fixtures.h"

using namespace vantorel;
using namespace vantorel::linux_platform;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

const fs::path kTestData = VANTOREL_TESTDATA_DIR;

struct Clip {
    std::string name;
    std::vector<std::string> reference;
    std::vector<std::int16_t> samples;  // 16 kHz mono
};

void run(const std::string& command) {
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::vector<std::int16_t> soxSamples(const std::string& input, const std::string& effects, const fs::path& scratch) {
    const auto raw = scratch / "clip.raw";
    run("sox " + input + " -t raw -r 16000 -c 1 -e signed -b 16 '" + raw.string() + "' " + effects);
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::int16_t> samples;
    std::int16_t sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
    return samples;
}

std::vector<Clip> clips(const std::string& effects, const fs::path& scratch) {
    std::vector<Clip> all;
    for (const auto& utterance : testing::librivoxUtterances()) {
        const auto id = utterance.wav.stem().string();
        all.push_back({id.substr(id.size() - 4), utterance.words, soxSamples("'" + utterance.wav.string() + "'", effects, scratch)});
    }
    all.push_back({"goforward", {"go", "forward", "ten", "meters"},
                   soxSamples("-t raw -r 16000 -e signed -b 16 -c 1 '" + (kTestData / "goforward.raw").string() + "'",
                              effects, scratch)});
    if (all.size() != 6) {
        std::fprintf(stderr, "pocketsphinx-testdata is missing\n");
        std::exit(1);
    }
    return all;
}

// A live source: audio released all at once, ended when the bench says so;
// or at the pace of real time, ended with its last sample.
class BenchSource final : public AudioSource {
public:
    BenchSource(std::vector<std::int16_t> samples, bool realTime, std::shared_ptr<Wakeup> wakeup)
        : samples_(std::move(samples)), realTime_(realTime), wakeup_(std::move(wakeup)), start_(SteadyClock::now()) {
        if (realTime_) pacer_ = std::thread([this] { pace(); });
    }
    ~BenchSource() override {
        stop_ = true;
        if (pacer_.joinable()) pacer_.join();
    }

    // Any thread: the speaker stops.
    void end() {
        ended_ = true;
        wakeup_->ring();
    }

    Pull pull(std::vector<std::int16_t>& out, Error&) override {
        const std::size_t until = released();
        if (given_ == samples_.size() && (realTime_ || ended_)) return Pull::ended;
        if (until == given_) return Pull::idle;
        out.insert(out.end(), samples_.begin() + given_, samples_.begin() + until);
        given_ = until;
        return Pull::audio;
    }

    // When the last sample was released (the moment of the stop).
    SteadyClock::time_point endAt() const {
        return start_ + std::chrono::microseconds(samples_.size() * 1'000'000 / 16000);
    }

private:
    std::size_t released() const {
        if (!realTime_) return samples_.size();
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start_).count();
        return std::min(samples_.size(), static_cast<std::size_t>(seconds * 16000));
    }
    void pace() {
        while (!stop_ && released() < samples_.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(64));  // a capture's buffers
            wakeup_->ring();
        }
        wakeup_->ring();
    }

    const std::vector<std::int16_t> samples_;
    const bool realTime_;
    std::shared_ptr<Wakeup> wakeup_;
    const SteadyClock::time_point start_;
    std::size_t given_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::thread pacer_;
};

struct Heard {
    std::vector<std::string> words;  // committed, as the session joins them
    double firstCommitSeconds = 0;   // last text shown -> first words committed
    double stopToFinalSeconds = 0;
};

bool committedResult(const RecognitionResult& result) {
    if (result.isFinal) return true;
    for (const auto& segment : result.bestTranscription.segments)
        if (segment.duration > 0) return true;
    return false;
}

Heard dictate(SharedDecoder& decoder, const Clip& clip, const DecodingSettings& settings, double trailingSeconds,
              bool realTime) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::pair<RecognitionResult, SteadyClock::time_point>> results;
        bool ended = false;
    };
    auto shared = std::make_shared<Shared>();
    auto samples = clip.samples;
    samples.resize(samples.size() + static_cast<std::size_t>(trailingSeconds * 16000), 0);
    auto wakeup = std::make_shared<Wakeup>();
    auto source = std::make_unique<BenchSource>(std::move(samples), realTime, wakeup);
    auto* speaker = source.get();  // lives as long as the task's worker, which ends after the final result
    const auto endAt = source->endAt();
    auto task = DecodingTask::start(decoder, std::move(source), wakeup, settings,
                                    [shared](std::optional<RecognitionResult> result, std::optional<Error> error) {
                                        std::lock_guard lock(shared->mutex);
                                        if (result) shared->results.emplace_back(*result, SteadyClock::now());
                                        if (error || (result && result->isFinal)) shared->ended = true;
                                        shared->changed.notify_all();
                                    });
    std::unique_lock lock(shared->mutex);
    if (!realTime) {
        // The speaker pauses until the first words are committed, then stops.
        shared->changed.wait_for(lock, std::chrono::minutes(2), [&] {
            return shared->ended || std::any_of(shared->results.begin(), shared->results.end(),
                                                [](const auto& r) { return committedResult(r.first); });
        });
        speaker->end();
    }
    shared->changed.wait(lock, [&] { return shared->ended; });
    Heard heard;
    std::optional<SteadyClock::time_point> shownAt;
    bool committedBefore = false;
    for (const auto& [result, at] : shared->results) {
        if (committedResult(result)) {
            for (auto& word : testing::saidWords(result.bestTranscription.formattedString)) heard.words.push_back(word);
            // With a second hearing, this is about how long it took: the
            // first pass's words are shown as it starts.
            if (!committedBefore && shownAt)
                heard.firstCommitSeconds = std::chrono::duration<double>(at - *shownAt).count();
            committedBefore = true;
        } else {
            shownAt = at;
        }
    }
    heard.stopToFinalSeconds = std::chrono::duration<double>(shared->results.back().second - endAt).count();
    return heard;
}

void report(const std::string& channel, const std::string& effects, SharedDecoder& decoder, const fs::path& scratch) {
    const auto all = clips(effects, scratch);
    DecodingSettings cold;
    cold.punctuate = true;
    cold.chunkSamples = 1600;
    cold.partialEverySamples = 1600;
    cold.liveSource = true;
    DecodingSettings replay = cold;
    replay.hearUtterancesAgain = true;
    DecodingSettings unbounded = replay;
    unbounded.replayMostWaitSeconds = 1e9;
    unbounded.stopBudgetSeconds = 1e9;

    std::printf("\nchannel: %s\n", channel.c_str());
    std::printf("%-10s %5s | %7s %7s %7s %7s | %10s | %7s %7s %14s\n", "", "", "pause, then stop", "", "", "",
                "commit s", "stopped", "at once", "stop->final s");
    std::printf("%-10s %5s | %7s %7s %7s %7s | %10s | %7s %7s %14s\n", "clip", "words", "cold", "replay", "primed",
                "again", "cold/rep.", "cold", "replay", "cold/replay");
    struct Totals {
        std::size_t cold = 0, replay = 0, primed = 0, again = 0, stopCold = 0, stopReplay = 0;
    } errors;
    std::size_t reference = 0;
    double commitCold = 0, commitReplay = 0, worstStop = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& clip = all[i];
        const auto& previous = all[(i + all.size() - 1) % all.size()];
        const auto c = dictate(decoder, clip, cold, 2.0, false);
        const auto r = dictate(decoder, clip, unbounded, 2.0, false);
        // A fresh source: the previous clip's dictation saves, this one loads.
        const auto fromSavedState = [&](DecodingSettings settings, const char* name) {
            settings.frontEndFile = FrontEndStateFile::forSource(
                scratch / ("cache-" + channel + "-" + name + "-" + std::to_string(i)), "bench-microphone");
            dictate(decoder, previous, settings, 2.0, false);
            return dictate(decoder, clip, settings, 2.0, false);
        };
        const auto p = fromSavedState(cold, "primed");
        const auto a = fromSavedState(unbounded, "again");
        // Real time, stopped 0.3 s after the speech.
        const auto sc = dictate(decoder, clip, cold, 0.3, true);
        const auto sr = dictate(decoder, clip, replay, 0.3, true);

        const auto count = [&clip](const Heard& heard) {
            return static_cast<std::size_t>(
                std::lround(testing::wordErrorRate(clip.reference, heard.words) * clip.reference.size()));
        };
        const auto rate = [&clip](std::size_t e) { return 100.0 * e / clip.reference.size(); };
        reference += clip.reference.size();
        errors.cold += count(c);
        errors.replay += count(r);
        errors.primed += count(p);
        errors.again += count(a);
        errors.stopCold += count(sc);
        errors.stopReplay += count(sr);
        commitCold += c.firstCommitSeconds;
        commitReplay += r.firstCommitSeconds;
        worstStop = std::max({worstStop, sc.stopToFinalSeconds, sr.stopToFinalSeconds});
        std::printf("%-10s %5zu | %6.1f%% %6.1f%% %6.1f%% %6.1f%% | %4.2f/%4.2f | %6.1f%% %6.1f%% %6.2f/%6.2f\n",
                    clip.name.c_str(), clip.reference.size(), rate(count(c)), rate(count(r)), rate(count(p)),
                    rate(count(a)), c.firstCommitSeconds, r.firstCommitSeconds, rate(count(sc)), rate(count(sr)),
                    sc.stopToFinalSeconds, sr.stopToFinalSeconds);
    }
    const auto total = [reference](std::size_t e) { return 100.0 * e / reference; };
    std::printf("%-10s %5zu | %6.1f%% %6.1f%% %6.1f%% %6.1f%% | %4.2f/%4.2f | %6.1f%% %6.1f%% %14.2f (worst)\n",
                "total", reference, total(errors.cold), total(errors.replay), total(errors.primed),
                total(errors.again), commitCold, commitReplay,
                total(errors.stopCold), total(errors.stopReplay), worstStop);
    const auto ratio = [&errors](std::size_t e) { return errors.cold ? double(e) / errors.cold : 0.0; };
    std::printf("word error rate against cold: replay %.2fx, primed %.2fx, again %.2fx; stopped at once: replay %.2fx\n",
                ratio(errors.replay), ratio(errors.primed), ratio(errors.again),
                errors.stopCold ? double(errors.stopReplay) / errors.stopCold : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> channels(argv + 1, argv + argc);
    if (channels.empty()) channels = {"recorded"};
    const fs::path scratch = fs::temp_directory_path() / ("vantorel-priming-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    auto& decoder = SharedDecoder::forModel(modelFilesIn(VANTOREL_MODEL_DIR), DecoderAudio::live);
    for (const auto& channel : channels) {
        std::string effects;
        if (channel == "quiet") effects = "vol 0.01";
        else if (channel == "lowpass") effects = "lowpass 1500";
        else if (channel != "recorded") {
            std::fprintf(stderr, "unknown channel %s (recorded, quiet, lowpass)\n", channel.c_str());
            return 2;
        }
        report(channel, effects, decoder, scratch);
    }
    fs::remove_all(scratch);
}
