// The channel adaptation's learning on real speech: the five librivox
// utterances of pocketsphinx-testdata (one speaker) through a band-limited
// channel (sox "sinc 300-3400", a headset on a call, made at test time with
// -R so that every run hears the same audio), each decoded as the live
// decoder hears it and learnt from with the recognizer's own words.
#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/err.h>

#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/linux/adaptation/channel_learner.h"
#include "platform/linux/adaptation/decoder_transform.h"
#include "platform/linux/adaptation/state_alignment.h"
#include "tests/speech/speech_fixtures.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

const fs::path kModel = fs::path(VANTOREL_MODEL_DIR) / "en-us";

std::vector<std::int16_t> clipThrough(const TempFolder& folder, const fs::path& wav, const std::string& effects) {
    const auto raw = folder / (wav.stem().string() + (effects.empty() ? ".clean.raw" : ".band.raw"));
    testing::runTool("sox -R '" + wav.string() + "' -t raw -r 16000 -e signed -b 16 -c 1 '" + raw.string() + "' " +
                     effects);
    return testing::rawSamples(raw);
}

// A decoder as the live one is configured, used as the live task uses it:
// its front end primed by the source, the words of each utterance looked up
// in its dictionary.
class LiveDecoder {
public:
    LiveDecoder() {
        err_set_logfp(nullptr);
        const fs::path folder = VANTOREL_MODEL_DIR;
        cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", kModel.c_str(), "-lm",
                                       (folder / "en-us.lm.bin").c_str(), "-dict",
                                       (folder / "cmudict-en-us.dict").c_str(), "-maxhmmpf", "5000", nullptr);
        decoder_ = ps_init(config);
        cmd_ln_free_r(config);
        EXPECT_TRUE(decoder_);
        if (decoder_) loaded_ = frontEndStateOf(decoder_);
    }
    ~LiveDecoder() { ps_free(decoder_); }

    ps_decoder_t* get() { return decoder_; }

    // One utterance, from the front end the source's audio primes.
    HeardUtterance hear(const std::vector<std::int16_t>& audio, std::string* text = nullptr) {
        ps_start_stream(decoder_);
        restoreFrontEndState(decoder_, loaded_);
        primeFrontEnd(decoder_, audio.data(), audio.size());
        HeardUtterance heard;
        heard.audio = audio;
        heard.frontEndAtStart = frontEndStateOf(decoder_);
        ps_start_utt(decoder_);
        for (std::size_t at = 0; at < audio.size(); at += 1600)
            ps_process_raw(decoder_, audio.data() + at, std::min<std::size_t>(1600, audio.size() - at), FALSE, FALSE);
        ps_end_utt(decoder_);
        if (text) {
            const char* hypothesis = ps_get_hyp(decoder_, nullptr);
            *text = hypothesis ? hypothesis : "";
        }
        for (ps_seg_t* segment = ps_seg_iter(decoder_); segment; segment = ps_seg_next(segment)) {
            const std::string word = ps_seg_word(segment);
            if (word == "<s>" || word == "</s>" || word == "<sil>") continue;
            char* phones = ps_lookup_word(decoder_, word.c_str());
            if (phones) heard.pronunciations.emplace_back(phones);
            ckd_free(phones);
        }
        return heard;
    }

private:
    ps_decoder_t* decoder_ = nullptr;
    FrontEndState loaded_;
};

// The aligned log-likelihood per frame of an utterance's words with `means`.
double alignedPerFrame(const AcousticModel& model, const HeardUtterance& heard, const std::vector<float>& means) {
    auto features = UtteranceFeatures::make(kModel);
    const auto values = features->compute(heard.audio.data(), heard.audio.size(), heard.frontEndAtStart);
    std::vector<Pronunciation> words;
    for (const auto& text : heard.pronunciations) {
        std::istringstream phones(text);
        Pronunciation word;
        for (std::string name; phones >> name;) word.push_back(*model.basePhone(name));
        words.push_back(word);
    }
    const int frames = static_cast<int>(values.size() / static_cast<std::size_t>(model.featureLength()));
    const auto alignment = alignWords(model, words, means, values.data(), frames);
    EXPECT_TRUE(alignment);
    return alignment ? alignment->perFrame() : 0;
}

ChannelAdaptationSettings settingsIn(const TempFolder& folder) {
    return ChannelAdaptationSettings(kModel, *ChannelAdaptationFile::forSource(folder.path(), "mic"));
}

TEST(ChannelLearner, ATransformLearntThroughANarrowChannelFitsItsHeldOutSpeechAndNotAWideOne) {
    TempFolder folder;
    const auto model = sharedAcousticModel(kModel);
    ASSERT_TRUE(model);
    LiveDecoder decoder;
    const auto utterances = testing::librivoxUtterances();
    ASSERT_EQ(utterances.size(), 5u);
    const std::string band = "sinc 300-3400";

    const auto settings = settingsIn(folder);
    ChannelLearner learner(model, UtteranceFeatures::make(kModel), settings, {16000, 1}, std::nullopt);
    int scored = 0, triedTransforms = 0;
    for (std::size_t i = 0; i + 1 < utterances.size(); ++i) {
        const auto heard = decoder.hear(clipThrough(folder, utterances[i].wav, band));
        // A trial tells what learning from the utterance would change, and
        // learns nothing.
        const auto before = encodeChannelAdaptation(learner.state());
        const auto tried = learner.trial(heard);
        EXPECT_EQ(encodeChannelAdaptation(learner.state()), before) << i;
        const auto outcome = learner.learn(heard);
        EXPECT_EQ(tried.has_value(), outcome.change.has_value()) << i;
        if (tried && outcome.change) {
            EXPECT_EQ(tried->transform.has_value(), outcome.change->transform.has_value()) << i;
            if (tried->transform) ++triedTransforms;
        }
        if (outcome.score) {
            ++scored;
            // Each utterance is scored before it is learnt from: held out.
            EXPECT_GT(outcome.score->gain, 0.5) << i;
        }
    }
    // Learnt from the recognizer's words, scored on every utterance after
    // the first, taken once the guard has seen it help.
    EXPECT_GE(scored, 2);
    EXPECT_GE(triedTransforms, 1);
    EXPECT_TRUE(learner.inUse());
    ASSERT_TRUE(learner.estimate());
    EXPECT_GT(learner.statistics().frames(), settings.leastEstimateFrames);

    // The speaker's last utterance, never learnt from: its words fit the
    // transformed means far better through the same channel...
    const auto adaptedMeans = learner.estimate()->apply(*model);
    const auto heldOut = decoder.hear(clipThrough(folder, utterances[4].wav, band));
    const double plain = alignedPerFrame(*model, heldOut, model->means());
    EXPECT_GT(alignedPerFrame(*model, heldOut, adaptedMeans), plain + 1.0) << "plain " << plain;
    // ... and worse through the full band, where the guard drops it and the
    // learning starts again.
    const auto wide = decoder.hear(clipThrough(folder, utterances[4].wav, ""));
    const double widePlain = alignedPerFrame(*model, wide, model->means());
    EXPECT_LT(alignedPerFrame(*model, wide, adaptedMeans), widePlain) << "plain " << widePlain;
    const auto outcome = learner.learn(wide);
    EXPECT_TRUE(outcome.verdict == GuardVerdict::drop || outcome.verdict == GuardVerdict::startOver)
        << static_cast<int>(outcome.verdict) << " " << (outcome.score ? outcome.score->gain : 0.0);
    EXPECT_FALSE(learner.inUse());
    ASSERT_TRUE(outcome.change);
    EXPECT_FALSE(outcome.change->transform);
}

TEST(ChannelLearner, ASavedStateGoesOnOnlyInTheFormatItWasLearntIn) {
    TempFolder folder;
    const auto model = sharedAcousticModel(kModel);
    ASSERT_TRUE(model);
    LiveDecoder decoder;
    const auto utterances = testing::librivoxUtterances();
    const auto settings = settingsIn(folder);
    ChannelLearner first(model, UtteranceFeatures::make(kModel), settings, {44100, 2}, std::nullopt);
    for (std::size_t i = 0; i < 3; ++i) first.learn(decoder.hear(clipThrough(folder, utterances[i].wav, "sinc 300-3400")));
    ASSERT_TRUE(first.estimate());
    const auto saved = decodeChannelAdaptation(encodeChannelAdaptation(first.state()));
    ASSERT_TRUE(saved);

    ChannelLearner same(model, UtteranceFeatures::make(kModel), settings, {44100, 2}, saved);
    EXPECT_NEAR(same.statistics().frames(), first.statistics().frames(), 1.0);
    EXPECT_EQ(same.inUse(), first.inUse());
    EXPECT_TRUE(same.estimate());
    ChannelLearner otherRate(model, UtteranceFeatures::make(kModel), settings, {16000, 2}, saved);
    EXPECT_TRUE(otherRate.statistics().empty());
    EXPECT_FALSE(otherRate.inUse());
    EXPECT_FALSE(otherRate.estimate());
}

// The decoder's means after a transform is taken back are the model's own,
// to the last bit: a decoder that goes to a task of another source hears it
// as if freshly loaded.
TEST(DecoderTransform, ADecoderHandedBackHearsAsIfFreshlyLoaded) {
    TempFolder folder;
    LiveDecoder decoder;
    const auto model = sharedAcousticModel(kModel);
    ASSERT_TRUE(model);
    const auto audio = clipThrough(folder, testing::librivoxUtterances()[0].wav, "");
    const auto hearWithScore = [&](std::string& text) {
        decoder.hear(audio, &text);
        int32 score = 0;
        ps_get_hyp(decoder.get(), &score);
        return score;
    };
    // The decoder's very first utterance scores a little apart from the
    // later ones (the engine keeps some search state from one utterance to
    // the next): the plain hearing to match is a later one.
    std::string warmUp, fresh, shifted, handedBack;
    hearWithScore(warmUp);
    const int32 freshScore = hearWithScore(fresh);
    auto transform = MeanTransform::identity(*model);
    transform.biases[0][0] = 3.0;  // a louder channel than the speech's
    ASSERT_TRUE(applyMeanTransform(decoder.get(), transform.engineText()));
    const int32 shiftedScore = hearWithScore(shifted);
    ASSERT_TRUE(clearMeanTransform(decoder.get()));
    const int32 handedBackScore = hearWithScore(handedBack);
    EXPECT_NE(shiftedScore, freshScore);
    EXPECT_EQ(handedBack, fresh);
    EXPECT_EQ(handedBackScore, freshScore);
    EXPECT_EQ(featureStreamsOf(decoder.get()), (std::vector<int>{13, 13, 13}));
}

}  // namespace
}  // namespace vantorel::linux_platform
