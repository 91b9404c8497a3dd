// The second hearing of a live task's utterances, through a decoding task on
// the real model. The speech is goforward.raw at a hundredth of its level
// (made with sox), as from a microphone whose gain is far too low: neither
// the model's default front end nor one that follows louder speech before
// makes anything of it; heard again with its own cepstral mean, it is heard.
// At that level sox's dither is a good part of the signal: it is seeded the
// same on every run (-R), so that every run hears the same audio.
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/linux/speech/decoding_task.h"
#include "platform/linux/speech/model_files.h"
#include "tests/speech/speech_fixtures.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

const std::vector<std::string> kGoForward = {"go", "forward", "ten", "meters"};
// Cold, the first pass gets at most two of the four words (one or none on
// this recording; two on some others made alike, when a busy machine leaves
// no time for the passes at the utterance's end); the adapted second pass
// gets all four. So half the words wrong still tells the two hearings apart.
constexpr double kColdErrorRate = 0.5;

const fs::path kGoForwardRaw = fs::path(VANTOREL_TESTDATA_DIR) / "goforward.raw";

std::vector<std::int16_t> quietGoForward(const TempFolder& folder) {
    const auto raw = folder / "quiet.raw";
    testing::runTool("sox -R -t raw -r 16000 -e signed -b 16 -c 1 '" + kGoForwardRaw.string() + "' -t raw '" +
                     raw.string() + "' vol 0.01");
    return testing::rawSamples(raw);
}

// Live audio that is all there at once; it ends when the test says so.
class SpeakerSource final : public AudioSource {
public:
    SpeakerSource(std::vector<std::int16_t> samples, std::shared_ptr<Wakeup> wakeup)
        : samples_(std::move(samples)), wakeup_(std::move(wakeup)) {}

    // Any thread.
    void stop() {
        stopped_ = true;
        wakeup_->ring();
    }

    Pull pull(std::vector<std::int16_t>& out, Error&) override {
        if (!given_) {
            given_ = true;
            out.insert(out.end(), samples_.begin(), samples_.end());
            return Pull::audio;
        }
        return stopped_ ? Pull::ended : Pull::idle;
    }

private:
    const std::vector<std::int16_t> samples_;
    std::shared_ptr<Wakeup> wakeup_;
    bool given_ = false;
    std::atomic<bool> stopped_{false};
};

struct Heard {
    // For each committed utterance, the last text shown before its commit,
    // and its committed words.
    std::vector<std::vector<std::string>> shownBeforeCommit;
    std::vector<std::vector<std::string>> committed;
};

bool commits(const RecognitionResult& result) {
    if (result.isFinal) return true;
    return std::any_of(result.bestTranscription.segments.begin(), result.bestTranscription.segments.end(),
                       [](const auto& segment) { return segment.duration > 0; });
}

// Decodes `samples`; the speaker stops once `utterances` have been
// committed, or at once.
Heard decode(std::vector<std::int16_t> samples, const DecodingSettings& settings, bool stopAtOnce,
             std::size_t utterances = 1) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<RecognitionResult> results;
        bool ended = false;
    };
    auto shared = std::make_shared<Shared>();
    auto wakeup = std::make_shared<Wakeup>();
    auto source = std::make_unique<SpeakerSource>(std::move(samples), wakeup);
    auto* speaker = source.get();  // the worker keeps it until the task has ended
    if (stopAtOnce) speaker->stop();
    auto task = DecodingTask::start(SharedDecoder::forModel(modelFilesIn(VANTOREL_MODEL_DIR), DecoderAudio::live),
                                    std::move(source),
                                    wakeup, settings,
                                    [shared](std::optional<RecognitionResult> result, std::optional<Error> error) {
                                        std::lock_guard lock(shared->mutex);
                                        EXPECT_FALSE(error) << error->domain << " " << error->code;
                                        if (result) shared->results.push_back(*result);
                                        if (error || (result && result->isFinal)) shared->ended = true;
                                        shared->changed.notify_all();
                                    });
    std::unique_lock lock(shared->mutex);
    const auto limit = std::chrono::minutes(3);
    if (!stopAtOnce) {
        EXPECT_TRUE(shared->changed.wait_for(lock, limit, [&] {
            return static_cast<std::size_t>(std::count_if(shared->results.begin(), shared->results.end(),
                                                          commits)) >= utterances;
        }));
        speaker->stop();
    }
    EXPECT_TRUE(shared->changed.wait_for(lock, limit, [&] { return shared->ended; }));
    Heard heard;
    std::vector<std::string> shown;
    for (const auto& result : shared->results) {
        const auto words = testing::saidWords(result.bestTranscription.formattedString);
        if (!commits(result)) {
            shown = words;
        } else if (!words.empty()) {
            heard.shownBeforeCommit.push_back(shown);
            heard.committed.push_back(words);
        }
    }
    return heard;
}

DecodingSettings liveSettings() {
    DecodingSettings settings;
    settings.punctuate = true;
    settings.chunkSamples = 1600;
    settings.partialEverySamples = 1600;
    settings.liveSource = true;
    settings.hearUtterancesAgain = true;
    return settings;
}

std::vector<std::int16_t> followedBySilence(std::vector<std::int16_t> speech) {
    speech.resize(speech.size() + 32000, 0);  // two seconds: the utterance ends while live
    return speech;
}

TEST(UtteranceReplay, TheSecondHearingIsCommittedWhenItFitsAndTheFirstOneWhenItDoesNot) {
    TempFolder folder;
    const auto speech = quietGoForward(folder);
    const auto paused = followedBySilence(speech);

    struct Case {
        const char* name;
        std::vector<std::int16_t> samples;
        bool stopAtOnce;
        double mostSecondsAfterStop;
        double mostSecondsWaiting;
        bool heardAgain;
    };
    const Case cases[] = {
        {"the speaker pauses", paused, false, 1e9, 1e9, true},
        {"stopped in the utterance, time enough", speech, true, 1e9, 1e9, true},
        {"stopped in the utterance, no time left", speech, true, 0, 1e9, false},
        {"the speaker pauses, no time to keep the next words waiting", paused, false, 1e9, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = liveSettings();
        settings.stopBudgetSeconds = c.mostSecondsAfterStop;
        settings.replayMostWaitSeconds = c.mostSecondsWaiting;
        const auto heard = decode(c.samples, settings, c.stopAtOnce);
        ASSERT_EQ(heard.committed.size(), 1u) << ::testing::PrintToString(heard.committed);
        // The first pass, cold, is what was on show before the commit.
        EXPECT_GE(testing::wordErrorRate(kGoForward, heard.shownBeforeCommit[0]), kColdErrorRate)
            << ::testing::PrintToString(heard.shownBeforeCommit[0]);
        if (c.heardAgain) {
            EXPECT_EQ(heard.committed[0], kGoForward) << ::testing::PrintToString(heard.committed[0]);
        } else {
            EXPECT_GE(testing::wordErrorRate(kGoForward, heard.committed[0]), kColdErrorRate)
                << ::testing::PrintToString(heard.committed[0]);
        }
    }
}

// The running mean after loud speech is far from that of quiet speech: an
// utterance after others is heard again with its own mean too.
TEST(UtteranceReplay, AnUtteranceAfterLouderOnesIsHeardAgainWithItsOwnMean) {
    TempFolder folder;
    auto samples = followedBySilence(testing::rawSamples(kGoForwardRaw));
    const auto quiet = followedBySilence(quietGoForward(folder));
    samples.insert(samples.end(), quiet.begin(), quiet.end());

    // All the audio is there at once: what waits behind a second hearing is
    // the test's, not a speaker's, and a slow machine must not skip it.
    auto settings = liveSettings();
    settings.replayMostWaitSeconds = 1e9;
    const auto heard = decode(samples, settings, false, 2);
    ASSERT_EQ(heard.committed.size(), 2u) << ::testing::PrintToString(heard.committed);
    EXPECT_EQ(heard.committed[0], kGoForward) << ::testing::PrintToString(heard.committed[0]);
    EXPECT_GE(testing::wordErrorRate(kGoForward, heard.shownBeforeCommit[1]), kColdErrorRate)
        << ::testing::PrintToString(heard.shownBeforeCommit[1]);
    EXPECT_EQ(heard.committed[1], kGoForward) << ::testing::PrintToString(heard.committed[1]);
}

}  // namespace
}  // namespace vantorel::linux_platform
