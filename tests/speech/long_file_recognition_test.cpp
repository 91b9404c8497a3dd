// A long recording transcribed by several workers at once, against the same
// recording transcribed by one: real speech of pocketsphinx-testdata joined
// with pauses into a file of half a minute, made at test time, which the
// voice activity detection cuts into a piece per utterance. Every piece is
// heard on its own, so the words never depend on how many workers ran.
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/speech/speech_service.h"
#include "platform/linux/speech/recognition_errors.h"
#include "tests/speech/result_recorder.h"
#include "tests/speech/speech_fixtures.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::ResultRecorder;
using testing::TempFolder;

class LongFileRecognition : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new TempFolder();
        const auto pause = *folder / "pause.wav";
        testing::runTool("sox -R -n -r 16000 -c 1 -b 16 '" + pause.string() + "' trim 0 0.8");
        std::string command = "sox";
        for (const auto& utterance : testing::librivoxUtterances()) {
            command += " '" + utterance.wav.string() + "' '" + pause.string() + "'";
            reference.insert(reference.end(), utterance.words.begin(), utterance.words.end());
        }
        speech = *folder / "speech.wav";
        testing::runTool(command + " '" + speech.string() + "'");
        speechTwice = *folder / "speech-twice.wav";
        testing::runTool("sox '" + speech.string() + "' '" + speech.string() + "' '" + speechTwice.string() + "'");
    }

    // The words of `file` transcribed by one worker.
    static const std::vector<std::string>& singleDecoderWords(const fs::path& file) {
        static std::map<fs::path, std::vector<std::string>> words;
        const auto& key = file;
        if (!words.contains(key)) {
            ResultRecorder single;
            auto task = start(1, file, single);
            EXPECT_TRUE(single.waitForEnd(kLimit));
            EXPECT_FALSE(single.error());
            words[key] = testing::plainWords(single.transcript());
        }
        return words[key];
    }

    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }

    static std::shared_ptr<RecognitionTask> start(std::size_t workers, const fs::path& file,
                                                  ResultRecorder& recorder) {
        NeuralSpeechService speech(testing::fileModels(),
                                   {.fileDecoding = FileDecodingShare{.threadsPerDecode = 1, .workers = workers}});
        auto request = std::make_shared<UrlRecognitionRequest>(file);
        request->setShouldReportPartialResults(true);
        request->setAddsPunctuation(true);
        return speech.makeRecognizer({"en-US"})->recognitionTask(request, recorder.handler());
    }

    // Ended utterances come in the order spoken, each with its word
    // durations, so that what the session commits is never taken back and
    // always a start of the whole transcript; the one final result is last.
    static void expectCommittedInOrder(const std::vector<RecognitionResult>& results, const fs::path& file) {
        std::vector<std::string> committed;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const auto& result = results[i];
            EXPECT_EQ(result.isFinal, i + 1 == results.size()) << "callback " << i;
            if (!testing::isCommitted(result)) continue;
            for (const auto& segment : result.bestTranscription.segments)
                EXPECT_GT(segment.duration, 0.0) << result.bestTranscription.formattedString;
            const auto words = testing::plainWords(result.bestTranscription.formattedString);
            committed.insert(committed.end(), words.begin(), words.end());
            EXPECT_TRUE(isPrefixOfWhole(committed, file)) << "out of order at callback " << i << ": "
                                                    << result.bestTranscription.formattedString;
        }
    }

    // The words of `words` form a start of the single decoder's transcript.
    static bool isPrefixOfWhole(const std::vector<std::string>& words, const fs::path& file) {
        const auto& whole = singleDecoderWords(file);
        return words.size() <= whole.size() && std::equal(words.begin(), words.end(), whole.begin());
    }

    // A hang guard only: a busy machine decodes slowly.
    static constexpr auto kLimit = std::chrono::seconds(900);

    static inline TempFolder* folder = nullptr;
    static inline fs::path speech;
    static inline fs::path speechTwice;  // the same, twice over
    static inline std::vector<std::string> reference;
};

TEST_F(LongFileRecognition, ManyWorkersGiveTheSingleWorkersWordsInOrder) {
    ResultRecorder pooled;
    auto task = start(4, speech, pooled);
    ASSERT_TRUE(pooled.waitForEnd(kLimit));
    ASSERT_FALSE(pooled.error());
    const auto words = testing::plainWords(pooled.transcript());
    EXPECT_EQ(words, singleDecoderWords(speech));
    expectCommittedInOrder(pooled.results(), speech);

    // In the order spoken, nothing lost or said twice where pieces meet
    // (Moonshine base gets 4 of these 71 words wrong).
    EXPECT_LT(testing::wordErrorRate(reference, testing::saidWords(pooled.transcript())), 0.12)
        << pooled.transcript();
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] != words[i - 1]) continue;
        bool spoken = false;
        for (std::size_t j = 1; j < reference.size(); ++j) spoken |= reference[j] == words[i] && reference[j - 1] == words[i];
        EXPECT_TRUE(spoken) << "\"" << words[i] << "\" twice in a row at word " << i;
    }
}

TEST_F(LongFileRecognition, FinishDeliversAPrefixOfTheWholeTranscript) {
    // The piece being heard when it finishes is delivered, and the one cut
    // and waiting is dropped with the rest of the file: with one worker,
    // far less than half of its ten utterances.
    ResultRecorder recorder;
    auto task = start(1, speechTwice, recorder);
    ASSERT_TRUE(recorder.waitForFirst(kLimit));
    task->finish();
    ASSERT_TRUE(recorder.waitForEnd(kLimit));
    ASSERT_FALSE(recorder.error());
    expectCommittedInOrder(recorder.results(), speechTwice);
    const auto words = testing::plainWords(recorder.transcript());
    const auto& whole = singleDecoderWords(speechTwice);
    EXPECT_FALSE(words.empty());
    EXPECT_LT(words.size(), whole.size() / 2) << words.size() << " of " << whole.size();
    EXPECT_TRUE(isPrefixOfWhole(words, speechTwice)) << recorder.transcript();
}

TEST_F(LongFileRecognition, CancelDeliversNothingMore) {
    ResultRecorder cancelled;
    auto task = start(3, speech, cancelled);
    ASSERT_TRUE(cancelled.waitForFirst(kLimit));
    task->cancel();
    const auto delivered = cancelled.callbacks();
    // The shared recognizer goes on serving: another file is heard whole.
    ResultRecorder next;
    auto nextTask = start(3, testing::librivoxUtterances()[4].wav, next);
    ASSERT_TRUE(next.waitForEnd(kLimit));
    EXPECT_FALSE(next.error());
    EXPECT_EQ(cancelled.callbacks(), delivered);
    EXPECT_FALSE(cancelled.error());
}

TEST_F(LongFileRecognition, DamageNearTheEndFailsTheTaskOnce) {
    const auto flac = *folder / "speech.flac";
    testing::runTool("sox '" + speech.string() + "' '" + flac.string() + "'");
    std::string bytes;
    {
        std::ifstream in(flac, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Damage with sound after it: garbage to the very end, in which no frame
    // is found, would be a file that merely ends early.
    for (std::size_t i = bytes.size() * 3 / 4; i < bytes.size() * 3 / 4 + 4000; ++i)
        bytes[i] = static_cast<char>(i * 7919);
    const auto damaged = *folder / "damaged.flac";
    std::ofstream(damaged, std::ios::binary) << bytes;

    ResultRecorder recorder;
    auto task = start(3, damaged, recorder);
    ASSERT_TRUE(recorder.waitForEnd(kLimit));
    ASSERT_TRUE(recorder.error());
    EXPECT_EQ(recorder.error()->domain, kAudioFileErrorDomain);
    // Whatever the workers still held: nothing comes after the failure.
    const auto delivered = recorder.callbacks();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(recorder.callbacks(), delivered);
    for (const auto& result : recorder.results()) EXPECT_FALSE(result.isFinal);
    EXPECT_TRUE(isPrefixOfWhole(testing::plainWords(recorder.transcript()), speech))
        << recorder.transcript();
}

}  // namespace
}  // namespace vantorel::linux_platform
