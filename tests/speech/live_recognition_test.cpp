// Live requests: float buffers of any rate and channel count, appended as a
// capture thread would, heard by the real neural models.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/speech/recognition_errors.h"
#include "platform/linux/speech/speech_service.h"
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
        ResultRecorder& recorder) {
        auto request = speech.makeBufferRequest();
        request->setRequiresOnDeviceRecognition(true);
        request->setShouldReportPartialResults(true);
        request->setAddsPunctuation(true);
        auto task = recognizer->recognitionTask(request, recorder.handler());
        return {request, task};
    }

    NeuralSpeechService speech{testing::fileModels()};
    std::shared_ptr<SpeechRecognizer> recognizer = speech.makeRecognizer({"en-US"});
    TempFolder folder;
    std::vector<testing::Utterance> utterances = testing::librivoxUtterances();
};

std::size_t uncommittedBeforeFirstCommit(const std::vector<RecognitionResult>& results) {
    const auto committed = std::find_if(results.begin(), results.end(), testing::isCommitted);
    return static_cast<std::size_t>(std::count_if(results.begin(), committed,
                                                  [](const auto& result) { return !testing::isCommitted(result); }));
}

TEST_F(LiveRecognition, AudioOfAnyFormatAppendedBeforeTheModelIsReadyIsRecognized) {
    // One test per process: the models are still loading while the whole
    // utterance is appended, and it is heard once they are there.
    for (const auto& [rate, channels] : {std::pair{48000.0, 2}, std::pair{44100.0, 1}}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
        const auto speechAudio = capture(utterances[0].wav, rate, channels, folder);
        ResultRecorder recorder;
        auto [request, task] = start(recorder);
        speechAudio.appendTo(*request);
        request->endAudio();
        ASSERT_TRUE(recorder.waitForEnd());
        ASSERT_FALSE(recorder.error()) << recorder.error()->domain << " " << recorder.error()->code;
        const auto words = testing::saidWords(recorder.transcript());
        EXPECT_LE(testing::wordErrorRate(utterances[0].words, words), 0.15) << ::testing::PrintToString(words);
        ASSERT_FALSE(recorder.results().empty());
        EXPECT_TRUE(recorder.results().back().isFinal);
    }
}

TEST_F(LiveRecognition, TheGrowingTextShowsBeforeEachUtteranceCommitsAndAPauseCommitsIt) {
    // Two utterances with a pause between them, then silence: the words show
    // before they commit, the first commits at the pause after it (a pause
    // inside one may commit a part of it too), and the end of the audio adds
    // nothing.
    const auto first = capture(utterances[1].wav, 16000, 1, folder);
    const auto second = capture(utterances[2].wav, 16000, 1, folder);
    ResultRecorder recorder;
    auto [request, task] = start(recorder);
    first.appendTo(*request);
    first.appendSilenceTo(*request, 1.5);
    ASSERT_TRUE(recorder.waitForCommitted());
    second.appendTo(*request);
    second.appendSilenceTo(*request, 1.5);
    request->endAudio();
    ASSERT_TRUE(recorder.waitForEnd());
    ASSERT_FALSE(recorder.error());
    const auto results = recorder.results();
    EXPECT_GE(uncommittedBeforeFirstCommit(results), 1u);
    EXPECT_GE(std::count_if(results.begin(), results.end(), testing::isCommitted), 2)
        << recorder.transcript();
    EXPECT_TRUE(results.back().isFinal);
    EXPECT_TRUE(results.back().bestTranscription.segments.empty()) << results.back().bestTranscription.formattedString;
    std::vector<std::string> reference = utterances[1].words;
    reference.insert(reference.end(), utterances[2].words.begin(), utterances[2].words.end());
    const auto words = testing::saidWords(recorder.transcript());
    EXPECT_LE(testing::wordErrorRate(reference, words), 0.15) << ::testing::PrintToString(words);
}

TEST_F(LiveRecognition, AnEndInTheMiddleOfSpeechKeepsWhatWasSaid) {
    // A stop while the speaker is talking: the words up to it are final.
    // It comes before anything was heard, or just after the first partial
    // text showed, while the next one is most likely being heard (every
    // partial is heard here, though the audio comes faster than speech):
    // that decode gives way to the final one. The wait only places the stop;
    // the words must be there wherever it falls.
    SpeechServiceSettings eager;
    eager.live.mostBehindSeconds = 1e9;
    NeuralSpeechService eagerSpeech{testing::fileModels(), eager};
    const auto speechAudio = capture(utterances[0].wav, 16000, 1, folder);
    const std::size_t half = speechAudio.channels[0].size() / 2;
    for (const bool afterFirstPartial : {false, true}) {
        SCOPED_TRACE(afterFirstPartial ? "stop after the first partial" : "stop at once");
        auto request = eagerSpeech.makeBufferRequest();
        request->setShouldReportPartialResults(true);
        ResultRecorder recorder;
        auto task = eagerSpeech.makeRecognizer({"en-US"})->recognitionTask(request, recorder.handler());
        speechAudio.appendTo(*request, 0, half);
        if (afterFirstPartial) {
            ASSERT_TRUE(recorder.waitForFirst());
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        request->endAudio();
        ASSERT_TRUE(recorder.waitForEnd());
        ASSERT_FALSE(recorder.error());
        ASSERT_TRUE(recorder.results().back().isFinal);
        const auto words = testing::saidWords(recorder.transcript());
        // The first half of the reference, give or take the word cut in two.
        const std::vector<std::string> firstWords(utterances[0].words.begin(),
                                                  utterances[0].words.begin() + utterances[0].words.size() / 2 - 1);
        ASSERT_GE(words.size(), firstWords.size() / 2) << ::testing::PrintToString(words);
        const std::vector<std::string> ours(words.begin(), words.begin() + std::min(words.size(), firstWords.size()));
        EXPECT_LE(testing::wordErrorRate(firstWords, ours), 0.25) << ::testing::PrintToString(words);
    }
}

TEST_F(LiveRecognition, AMachineTooBusyToHearUtterancesWholeAgainKeepsTheirJoinedText) {
    // Hearing a long utterance whole again at its pause, or at a stop, is
    // given up when it would come too late: here always, and the text
    // joined from its stretches is what commits, and what the end keeps.
    SpeechServiceSettings busy;
    busy.live.commitWithinSeconds = 0;
    busy.live.finalWithinSeconds = 0;
    // Every partial is heard, though the audio comes faster than speech.
    busy.live.mostBehindSeconds = 1e9;
    NeuralSpeechService busySpeech{testing::fileModels(), busy};
    auto request = busySpeech.makeBufferRequest();
    request->setShouldReportPartialResults(true);
    ResultRecorder recorder;
    auto task = busySpeech.makeRecognizer({"en-US"})->recognitionTask(request, recorder.handler());

    const auto first = capture(utterances[0].wav, 16000, 1, folder);
    first.appendTo(*request);
    first.appendSilenceTo(*request, 1.5);
    ASSERT_TRUE(recorder.waitForCommitted());
    const auto second = capture(utterances[3].wav, 16000, 1, folder);
    second.appendTo(*request, 0, second.channels[0].size() * 3 / 4);
    request->endAudio();
    ASSERT_TRUE(recorder.waitForEnd());
    ASSERT_FALSE(recorder.error());
    ASSERT_TRUE(recorder.results().back().isFinal);

    // All of the first, and the second up to the end, give or take the word
    // cut in two there.
    std::vector<std::string> reference = utterances[0].words;
    reference.insert(reference.end(), utterances[3].words.begin(),
                     utterances[3].words.begin() + utterances[3].words.size() * 3 / 4 - 1);
    const auto words = testing::saidWords(recorder.transcript());
    const std::vector<std::string> ours(words.begin(), words.begin() + std::min(words.size(), reference.size()));
    EXPECT_GE(words.size(), reference.size()) << ::testing::PrintToString(words);
    EXPECT_LE(testing::wordErrorRate(reference, ours), 0.15) << ::testing::PrintToString(words);
}

TEST_F(LiveRecognition, ARebuiltTaskTakesOverFromACancelledOne) {
    const auto first = capture(utterances[0].wav, 44100, 1, folder);
    ResultRecorder cancelled;
    auto [oldRequest, oldTask] = start(cancelled);
    first.appendTo(*oldRequest);
    ASSERT_TRUE(cancelled.waitForFirst());
    // As the session rebuilds: cancel, end the old audio, start anew at once.
    oldTask->cancel();
    oldRequest->endAudio();
    const auto delivered = cancelled.callbacks();

    const auto second = capture(utterances[4].wav, 16000, 1, folder);
    ResultRecorder recorder;
    auto [request, task] = start(recorder);
    second.appendTo(*request);
    request->endAudio();
    ASSERT_TRUE(recorder.waitForEnd());
    ASSERT_FALSE(recorder.error());
    const auto words = testing::saidWords(recorder.transcript());
    EXPECT_LE(testing::wordErrorRate(utterances[4].words, words), 0.15) << ::testing::PrintToString(words);
    EXPECT_EQ(cancelled.callbacks(), delivered);
    EXPECT_FALSE(cancelled.error());
}

TEST(SplicedText, TheLastStretchJoinsWhatWasHeardWhereTheyShareWords) {
    const struct {
        const char* earlier;
        const char* later;
        const char* joined;
    } cases[] = {
        // The earlier decode heard its last word cut off; the later one heard
        // it whole and goes on.
        {"One from whose masthead would have.", "would have floated the black flag.",
         "One from whose masthead would have floated the black flag."},
        {"People look, but no one ever for.", "no one ever finds it.", "People look, but no one ever finds it."},
        {"would have floated the black.", "Floated the black flag with its skull.",
         "would have floated the black flag with its skull."},
        // Marks and capitals differ where they meet: the later text's words.
        {"We will pass to the Concert.", "pass to the consideration of a regular.",
         "We will pass to the consideration of a regular."},
        // A common word alone is no meeting place.
        {"The cat sat on the mat.", "The dog barked.", ""},
        {"", "anything at all", ""},
        {"Nothing in common here.", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(splicedText(c.earlier, c.later), c.joined) << c.earlier << " | " << c.later;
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

}  // namespace
}  // namespace vantorel::linux_platform
