// A live decoding task with a channel adaptation: its decoder takes the
// source's saved transform only when it was learnt in the source's format,
// and goes back to the model's own means before another task takes it (the
// process's decoders are shared by every task, whatever its source).
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/linux/adaptation/channel_learner.h"
#include "platform/linux/speech/decoding_task.h"
#include "platform/linux/speech/model_files.h"
#include "tests/speech/speech_fixtures.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Live audio that is all there at once, then ends, from a source of the
// given format.
class RecordedSource final : public AudioSource {
public:
    RecordedSource(std::vector<std::int16_t> samples, SourceFormat format)
        : samples_(std::move(samples)), format_(format) {}

    Pull pull(std::vector<std::int16_t>& out, Error&) override {
        if (given_) return Pull::ended;
        given_ = true;
        out.insert(out.end(), samples_.begin(), samples_.end());
        return Pull::audio;
    }
    SourceFormat format() const override { return given_ ? format_ : SourceFormat{}; }

private:
    const std::vector<std::int16_t> samples_;
    const SourceFormat format_;
    bool given_ = false;
};

std::vector<std::int16_t> goForward() {
    return testing::rawSamples(fs::path(VANTOREL_TESTDATA_DIR) / "goforward.raw");
}

// The words of the whole task, committed and final.
std::string decode(const std::vector<std::int16_t>& samples, SourceFormat format,
                   std::optional<ChannelAdaptationSettings> adaptation,
                   const std::function<void(DecodingSettings&)>& adjust = {}) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::string text;
        bool ended = false;
    };
    auto shared = std::make_shared<Shared>();
    DecodingSettings settings;
    settings.chunkSamples = 1600;
    settings.partialEverySamples = 1600;
    settings.liveSource = true;
    settings.stopBudgetSeconds = 1e9;
    settings.channelAdaptation = std::move(adaptation);
    if (adjust) adjust(settings);
    auto task = DecodingTask::start(
        SharedDecoder::forModel(modelFilesIn(VANTOREL_MODEL_DIR), DecoderAudio::live),
        std::make_unique<RecordedSource>(samples, format), std::make_shared<Wakeup>(), settings,
        [shared](std::optional<RecognitionResult> result, std::optional<Error> error) {
            std::lock_guard lock(shared->mutex);
            EXPECT_FALSE(error) << error->domain << " " << error->code;
            const bool commits = result && (result->isFinal || std::any_of(result->bestTranscription.segments.begin(),
                                                                           result->bestTranscription.segments.end(),
                                                                           [](const auto& s) { return s.duration > 0; }));
            if (commits) shared->text += " " + result->bestTranscription.formattedString;
            if (error || (result && result->isFinal)) shared->ended = true;
            shared->changed.notify_all();
        });
    std::unique_lock lock(shared->mutex);
    EXPECT_TRUE(shared->changed.wait_for(lock, std::chrono::minutes(3), [&] { return shared->ended; }));
    return shared->text;
}

const SourceFormat kHeadset{44100, 2};

// A saved transform in use that no channel would give: every mean moved
// most of the way to the origin. A decoder that takes it hears few of the
// words it hears without it.
ChannelAdaptationSettings savedDeafTransform(const TempFolder& folder) {
    const fs::path model = fs::path(VANTOREL_MODEL_DIR) / "en-us";
    const auto acoustic = sharedAcousticModel(model);
    EXPECT_TRUE(acoustic);
    ChannelAdaptationState saved;
    saved.format = kHeadset;
    saved.streamLengths = {13, 13, 13};
    saved.guard.inUse = true;
    saved.guard.recent = {{500, 2.0}};
    saved.transform = MeanTransform::identity(*acoustic);
    for (auto& matrix : saved.transform.matrices) {
        for (double& value : matrix) value *= 0.3;
    }
    saved.statisticsFrames = 500;  // enough to be judged on the next utterance
    saved.statistics.assign(MllrStatistics::valueCount(*acoustic), 0.0);
    const auto file = ChannelAdaptationFile::forSource(folder.path(), "headset");
    EXPECT_TRUE(file->save(encodeChannelAdaptation(saved)));
    return ChannelAdaptationSettings(model, *file);
}

TEST(ChannelAdaptationTask, ADecoderTakesItsSourcesTransformOnlyInItsFormatAndHandsItBack) {
    TempFolder folder;
    const SourceFormat headset = kHeadset;
    const auto adaptation = savedDeafTransform(folder);

    const auto speech = goForward();
    // A decoder's very first utterance scores a little apart from later ones.
    decode(speech, headset, std::nullopt);
    const auto plain = decode(speech, headset, std::nullopt);
    ASSERT_FALSE(plain.empty());
    EXPECT_NE(decode(speech, headset, adaptation), plain);
    // The next task on the same decoder, without a transform of its own.
    EXPECT_EQ(decode(speech, headset, std::nullopt), plain);
    // The same source in another format: the saved transform does not fit.
    EXPECT_EQ(decode(speech, SourceFormat{16000, 1}, adaptation), plain);
    EXPECT_EQ(decode(speech, headset, std::nullopt), plain);
}

// Before an utterance is heard again, what its first pass teaches is tried
// out: here that the saved transform fits nothing, so the second hearing has
// the model's own means and hears what a task without the transform hears.
// When the learner's answer comes too late, the utterance is heard again with
// the transform it had.
TEST(ChannelAdaptationTask, AnUtteranceIsHeardAgainWithTheMeansWhatItTeachesWouldGive) {
    auto speech = goForward();
    speech.resize(speech.size() + 32000, 0);  // two seconds: the utterance ends while live
    const auto second = goForward();
    speech.insert(speech.end(), second.begin(), second.end());
    const auto hearingAgain = [](double mostTrialWaitSeconds) {
        return [mostTrialWaitSeconds](DecodingSettings& settings) {
            settings.hearUtterancesAgain = true;
            // All the audio is there at once: what waits behind the second
            // hearing is the test's, not a speaker's.
            settings.replayMostWaitSeconds = 1e9;
            settings.mostTrialWaitSeconds = mostTrialWaitSeconds;
        };
    };
    decode(speech, kHeadset, std::nullopt, hearingAgain(0));
    const auto plain = decode(speech, kHeadset, std::nullopt, hearingAgain(0));
    ASSERT_EQ(testing::saidWords(plain).size(), 8u) << plain;

    struct Case {
        const char* name;
        double mostTrialWaitSeconds;
        bool heardAsWithoutTransform;
    };
    const Case cases[] = {
        {"answered in time", 60, true},
        {"no time to wait for the answer", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto heard = decode(speech, kHeadset, savedDeafTransform(folder), hearingAgain(c.mostTrialWaitSeconds));
        if (c.heardAsWithoutTransform) {
            EXPECT_EQ(heard, plain);
        } else {
            // The first utterance heard through the transform, the second
            // without it: the learner dropped it meanwhile.
            EXPECT_NE(heard, plain);
        }
    }
}

// The end of the audio ends the last utterance, and the process may end as
// soon as the final result is out: what the adaptation learns from that
// utterance is saved before it. (The wait is bounded in the program; here it
// is long enough for a slow machine.) A user who stops soon after speaking
// gives up the last utterance's second hearing: its first hearing teaches.
TEST(ChannelAdaptationTask, WhatTheLastUtteranceTeachesIsSavedBeforeTheFinalResult) {
    struct Case {
        const char* name;
        std::function<void(DecodingSettings&)> adjust;
    };
    const Case cases[] = {
        {"heard once", [](DecodingSettings&) {}},
        // A stop that leaves no time for the second hearing, though the
        // speaker had paused.
        {"second hearing given up",
         [](DecodingSettings& settings) {
             settings.hearUtterancesAgain = true;
             settings.stopBudgetSeconds = 0;
             settings.pausedStopBudgetSeconds = 1e9;
         }},
    };
    const fs::path model = fs::path(VANTOREL_MODEL_DIR) / "en-us";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const auto file = ChannelAdaptationFile::forSource(folder.path(), "headset");
        ASSERT_TRUE(file);
        ASSERT_FALSE(decode(goForward(), SourceFormat{44100, 2}, ChannelAdaptationSettings(model, *file),
                            [&](DecodingSettings& settings) {
                                c.adjust(settings);
                                settings.mostLearningWaitSeconds = 60;
                            })
                         .empty());
        const auto saved = file->load();
        ASSERT_TRUE(saved);
        EXPECT_GT(saved->statisticsFrames, 100) << "goforward.raw is some 250 frames of speech";
    }
}

}  // namespace
}  // namespace vantorel::linux_platform
