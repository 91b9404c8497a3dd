// Live requests: float buffers of any rate and channel count, appended as a
// capture thread would, decoded by the real PocketSphinx model.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/speech/pocketsphinx_recognizer.h"
#include "platform/linux/speech/recognition_errors.h"
#include "tests/speech/result_recorder.h"
#include "tests/speech/speech_fixtures.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::ResultRecorder;
using testing::TempFolder;

// Speech as a capture delivers it: per-channel float buffers of 1024 frames.
struct CapturedSpeech {
    double sampleRate = 0;
    std::vector<std::vector<float>> channels;

    void appendTo(AudioBufferRecognitionRequest& request, std::size_t from = 0,
                  std::size_t to = SIZE_MAX) const {
        to = std::min(to, channels[0].size());
        std::vector<const float*> pointers(channels.size());
        for (std::size_t at = from; at < to; at += 1024) {
            for (std::size_t c = 0; c < channels.size(); ++c) pointers[c] = channels[c].data() + at;
            const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(1024, to - at));
            request.append(PcmBuffer{pointers.data(), static_cast<std::uint32_t>(channels.size()), frames, sampleRate});
        }
    }

    // Silence after the speech, long enough for voice activity detection to
    // end the utterance.
    void appendSilenceTo(AudioBufferRecognitionRequest& request, double seconds) const {
        std::vector<float> silence(static_cast<std::size_t>(sampleRate * seconds), 0.0f);
        std::vector<const float*> pointers(channels.size(), silence.data());
        request.append(PcmBuffer{pointers.data(), static_cast<std::uint32_t>(channels.size()),
                                 static_cast<std::uint32_t>(silence.size()), sampleRate});
    }
};

// `effects` are sox's, applied on the way.
CapturedSpeech capture(const fs::path& wav, double rate, int channelCount, const TempFolder& folder,
                       const std::string& effects = "") {
    const auto raw = folder / "captured.f32";
    testing::runTool("sox '" + wav.string() + "' -r " + std::to_string(static_cast<int>(rate)) + " -c " +
                     std::to_string(channelCount) + " -e floating-point -b 32 -t raw '" + raw.string() + "' " +
                     effects);
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> interleaved;
    float sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) interleaved.push_back(sample);
    CapturedSpeech speech{rate, std::vector<std::vector<float>>(channelCount)};
    for (std::size_t i = 0; i < interleaved.size(); ++i) speech.channels[i % channelCount].push_back(interleaved[i]);
    return speech;
}

class LiveRecognition : public ::testing::Test {
protected:
    std::pair<std::shared_ptr<AudioBufferRecognitionRequest>, std::shared_ptr<RecognitionTask>> start(
        ResultRecorder& recorder, SpeechRecognizer* with = nullptr) {
        auto request = speech.makeBufferRequest();
        request->setRequiresOnDeviceRecognition(true);
        request->setShouldReportPartialResults(true);
        request->setAddsPunctuation(true);
        auto task = (with ? with : recognizer.get())->recognitionTask(request, recorder.handler());
        return {request, task};
    }

    PocketSphinxSpeechService speech{VANTOREL_MODEL_DIR};
    std::shared_ptr<SpeechRecognizer> recognizer = speech.makeRecognizer({"en-US"});
    TempFolder folder;
    std::vector<testing::Utterance> utterances = testing::librivoxUtterances();

    // How far `words` are from what the engine's own decoder hears in `wav`
    // with the quick search. A task whose audio all ended before it was
    // decoded is like one stopped with audio waiting: the passes at the end
    // of its last utterance run only when they fit in the time left, so its
    // words there are the quick search's or its first pass's alone.
    static double quickSearchErrorRate(const std::filesystem::path& wav, const std::vector<std::string>& words) {
        return std::min(testing::wordErrorRate(testing::bareEngineWords(wav, testing::liveQuickSearchOptions()), words),
                        testing::wordErrorRate(testing::bareEngineWords(wav, testing::liveQuickFirstPassOptions()), words));
    }
};

TEST_F(LiveRecognition, AudioOfAnyFormatAppendedBeforeTheModelIsReadyIsRecognized) {
    // Each case runs in a fresh process (one test per process), so the model
    // is still loading while the whole utterance is appended. That much audio
    // waiting is a task far behind its speaker: it takes the quick search,
    // and hears what the engine's own decoder hears with that configuration.
    const auto speechAudio = capture(utterances[0].wav, 48000, 2, folder);
    ResultRecorder recorder;
    auto [request, task] = start(recorder);
    speechAudio.appendTo(*request);
    request->endAudio();
    ASSERT_TRUE(recorder.waitForEnd());
    ASSERT_FALSE(recorder.error()) << recorder.error()->domain << " " << recorder.error()->code;
    const auto words = testing::plainWords(recorder.transcript());
    EXPECT_LE(quickSearchErrorRate(utterances[0].wav, words), 0.15) << ::testing::PrintToString(words);
    // Live audio checks its hypothesis every 100 ms.
    const auto results = recorder.results();
    EXPECT_GE(std::count_if(results.begin(), results.end(), [](auto& r) { return !testing::isCommitted(r); }), 5);
}

TEST_F(LiveRecognition, ARebuiltTaskTakesOverFromACancelledOne) {
    // Every task runs the quick search: whether the new one is behind
    // depends on whether it waited for the cancelled one's decoder.
    PocketSphinxSpeechService quickSpeech{VANTOREL_MODEL_DIR, {.frontEndFolder = std::nullopt, .search = Search::quick}};
    const auto quick = quickSpeech.makeRecognizer({"en-US"});
    const auto first = capture(utterances[0].wav, 44100, 1, folder);
    ResultRecorder cancelled;
    auto [oldRequest, oldTask] = start(cancelled, quick.get());
    first.appendTo(*oldRequest);
    ASSERT_TRUE(cancelled.waitForFirst());
    // As the session rebuilds: cancel, end the old audio, start anew at once.
    oldTask->cancel();
    oldRequest->endAudio();
    const auto delivered = cancelled.callbacks();

    const auto second = capture(utterances[4].wav, 16000, 1, folder);
    ResultRecorder recorder;
    auto [request, task] = start(recorder, quick.get());
    second.appendTo(*request);
    request->endAudio();
    ASSERT_TRUE(recorder.waitForEnd());
    ASSERT_FALSE(recorder.error());
    const auto words = testing::plainWords(recorder.transcript());
    EXPECT_LE(quickSearchErrorRate(utterances[4].wav, words), 0.15) << ::testing::PrintToString(words);
    EXPECT_EQ(cancelled.callbacks(), delivered);
    EXPECT_FALSE(cancelled.error());
}

TEST_F(LiveRecognition, EndingWithoutSpeechIsTheNoSpeechError) {
    ResultRecorder recorder;
    auto [request, task] = start(recorder);
    std::vector<float> silence(48000 * 2, 0.0f);
    const float* channels[] = {silence.data()};
    request->append(PcmBuffer{channels, 1, static_cast<std::uint32_t>(silence.size()), 48000});
    request->endAudio();
    ASSERT_TRUE(recorder.waitForEnd());
    EXPECT_TRUE(recorder.results().empty());
    ASSERT_TRUE(recorder.error());
    EXPECT_EQ(recorder.error()->domain, "kAFAssistantErrorDomain");
    EXPECT_EQ(recorder.error()->code, 1110);
}

TEST_F(LiveRecognition, UnusableLiveAudioIsAnErrorOfTheTask) {
    const auto expectUnusable = [](ResultRecorder& recorder, const char* what) {
        ASSERT_TRUE(recorder.waitForEnd()) << what;
        ASSERT_TRUE(recorder.error()) << what;
        EXPECT_EQ(recorder.error()->domain, kRecognizerErrorDomain) << what;
        EXPECT_EQ(recorder.error()->code, static_cast<int>(RecognizerError::liveAudioUnusable)) << what;
    };
    {
        ResultRecorder recorder;
        auto [request, task] = start(recorder);
        std::vector<float> samples(1024, 0.1f);
        const float* channels[] = {samples.data()};
        request->append(PcmBuffer{channels, 1, 1024, 0});
        expectUnusable(recorder, "buffer without a sample rate");
    }
    {
        // The ring has one reader: a second task on the same request would
        // race the first for the audio.
        ResultRecorder first, second;
        auto [request, task] = start(first);
        auto again = recognizer->recognitionTask(request, second.handler());
        expectUnusable(second, "second task on one request");
        task->cancel();
    }
}

// What a dictation on one input source delivered: the last text shown before
// the first commit (the first pass over the first utterance) and the
// committed transcript.
struct Dictated {
    std::vector<std::string> shownBeforeCommit;
    std::vector<std::string> transcript;
};

// Each utterance is spoken, then followed by silence, so that the first one
// ends while the source is live, as when a speaker pauses.
Dictated dictate(SpeechService& service, SpeechRecognizer& recognizer, const std::string& source,
                 const CapturedSpeech& speech) {
    ResultRecorder recorder;
    auto request = service.makeBufferRequest();
    request->setShouldReportPartialResults(true);
    request->setAddsPunctuation(true);
    request->setSourceIdentifier(source);
    auto task = recognizer.recognitionTask(request, recorder.handler());
    speech.appendTo(*request);
    speech.appendSilenceTo(*request, 2.0);
    EXPECT_TRUE(recorder.waitForCommitted());
    request->endAudio();
    EXPECT_TRUE(recorder.waitForEnd());
    EXPECT_FALSE(recorder.error());
    const auto results = recorder.results();
    const auto committed = std::find_if(results.begin(), results.end(), testing::isCommitted);
    Dictated dictated;
    dictated.transcript = testing::plainWords(recorder.transcript());
    if (committed != results.begin() && committed != results.end())
        dictated.shownBeforeCommit = testing::plainWords(std::prev(committed)->bestTranscription.formattedString);
    return dictated;
}

TEST_F(LiveRecognition, AQuietMicrophoneIsMisheardColdAndHeardFromItsSavedState) {
    // A microphone whose gain is far too low: the speech at a hundredth of
    // its level. The model's default front end makes nothing of it.
    const auto cache = folder / "cache";
    PocketSphinxSpeechService cachingSpeech{VANTOREL_MODEL_DIR, {.frontEndFolder = cache}};
    const auto recognizer = cachingSpeech.makeRecognizer({"en-US"});
    const auto& priming = utterances[2];  // "unless to be rather cold hearted ..."
    const auto& later = utterances[3];    // "had he married a more amiable woman ..."
    const auto quietPriming = capture(priming.wav, 16000, 1, folder, "vol 0.01");
    const auto quietLater = capture(later.wav, 16000, 1, folder, "vol 0.01");

    // A source heard for the first time: its first utterance is all wrong
    // at first (whether it is heard again depends on the machine's speed:
    // see utterance_replay_test.cpp). What was learnt on it is saved.
    const auto first = dictate(cachingSpeech, *recognizer, "quiet-mic", quietPriming);
    EXPECT_GE(testing::wordErrorRate(priming.words, first.shownBeforeCommit), 0.7)
        << ::testing::PrintToString(first.shownBeforeCommit);
    // Its front-end state; the channel adaptation's file may be beside it too.
    ASSERT_EQ(std::count_if(fs::directory_iterator(cache), fs::directory_iterator(),
                            [](const fs::directory_entry& entry) { return entry.path().extension() == ".state"; }),
              1);

    // The next dictation on that source starts from the saved state: right
    // from its first pass.
    const auto second = dictate(cachingSpeech, *recognizer, "quiet-mic", quietLater);
    EXPECT_LE(testing::wordErrorRate(later.words, second.shownBeforeCommit), 0.4)
        << ::testing::PrintToString(second.shownBeforeCommit);
    EXPECT_LE(testing::wordErrorRate(later.words, second.transcript), 0.4)
        << ::testing::PrintToString(second.transcript);

    // The same speech on a source without a saved state: cold at first.
    const auto elsewhere = dictate(cachingSpeech, *recognizer, "other-mic", quietLater);
    EXPECT_GE(testing::wordErrorRate(later.words, elsewhere.shownBeforeCommit), 0.7)
        << ::testing::PrintToString(elsewhere.shownBeforeCommit);
}

}  // namespace
}  // namespace vantorel::linux_platform
