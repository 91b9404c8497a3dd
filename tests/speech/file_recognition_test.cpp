// File requests against the real neural models and the FFmpeg module.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/speech/file_recognition_task.h"
#include "platform/linux/speech/speech_service.h"
#include "platform/linux/speech/recognition_errors.h"
#include "tests/speech/result_recorder.h"
#include "tests/speech/speech_fixtures.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::ResultRecorder;
using testing::TempFolder;

class FileRecognition : public ::testing::Test {
protected:
    std::shared_ptr<RecognitionTask> start(const fs::path& file, ResultRecorder& recorder,
                                           bool punctuate = false) {
        auto request = std::make_shared<UrlRecognitionRequest>(file);
        request->setRequiresOnDeviceRecognition(true);
        request->setShouldReportPartialResults(true);
        request->setAddsPunctuation(punctuate);
        return recognizer->recognitionTask(request, recorder.handler());
    }

    // The transcript of a whole file; the task must end with a final result.
    std::string transcribe(const fs::path& file, bool punctuate = false) {
        ResultRecorder recorder;
        auto task = start(file, recorder, punctuate);
        EXPECT_TRUE(recorder.waitForEnd()) << file;
        EXPECT_FALSE(recorder.error()) << file << ": " << recorder.error()->domain << " "
                                       << recorder.error()->code << " " << recorder.error()->localizedDescription;
        return recorder.transcript();
    }

    // Three utterances with a second of silence between them, about 14 s.
    fs::path threeUtterances() {
        const auto utterances = testing::librivoxUtterances();
        const auto path = folder / "three.wav";
        const auto pause = folder / "pause.wav";
        testing::runTool("sox -R -n -r 16000 -c 1 -b 16 '" + pause.string() + "' trim 0 1");
        testing::runTool("sox '" + utterances[1].wav.string() + "' '" + pause.string() + "' '" +
                         utterances[2].wav.string() + "' '" + pause.string() + "' '" +
                         utterances[4].wav.string() + "' '" + path.string() + "'");
        return path;
    }

    NeuralSpeechService speech{testing::fileModels()};
    std::shared_ptr<SpeechRecognizer> recognizer = speech.makeRecognizer({"en-US"});
    TempFolder folder;
};

// On a machine with many cores, a process held to a few (taskset, a
// container's cpuset) decodes with as many threads as it has cores.
TEST(FileDecodingShare, CountsTheCoresThisProcessMayRunOn) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned cores = coresForThisProcess();
    const auto share = fileDecodingFor(cores);
    ::sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(cores, 1u);
    EXPECT_EQ(share.workers, 1u);
    EXPECT_EQ(share.threadsPerDecode, 1);
}

TEST_F(FileRecognition, RecordedSpeechIsHeardWithFewWordsWrong) {
    // Read speech of the test data. Moonshine base gets about 4% of these
    // words wrong; PocketSphinx got about 30%.
    auto utterances = testing::librivoxUtterances();
    utterances.push_back({testing::goForwardWav(folder), {"go", "forward", "ten", "meters"}});
    std::vector<std::string> allReference, allOurs;
    for (const auto& utterance : utterances) {
        const auto ours = testing::saidWords(transcribe(utterance.wav));
        allReference.insert(allReference.end(), utterance.words.begin(), utterance.words.end());
        allOurs.insert(allOurs.end(), ours.begin(), ours.end());
    }
    EXPECT_LT(testing::wordErrorRate(allReference, allOurs), 0.12) << ::testing::PrintToString(allOurs);
}

TEST_F(FileRecognition, ResultsComeAsEndedUtterancesInOrderAndOneEmptyFinal) {
    ResultRecorder recorder;
    auto task = start(threeUtterances(), recorder, /*punctuate=*/true);
    ASSERT_TRUE(recorder.waitForEnd());
    ASSERT_FALSE(recorder.error());
    const auto results = recorder.results();
    ASSERT_FALSE(results.empty());
    EXPECT_TRUE(results.back().isFinal);
    EXPECT_TRUE(results.back().bestTranscription.formattedString.empty());

    int ended = 0;
    bool sentenceOpen = false;
    for (std::size_t i = 0; i + 1 < results.size(); ++i) {
        const auto& result = results[i];
        const auto& text = result.bestTranscription.formattedString;
        EXPECT_FALSE(result.isFinal);
        // An ended utterance: the model's own sentence, each word a share of
        // the piece's real duration.
        ASSERT_TRUE(testing::isCommitted(result)) << text;
        ++ended;
        ASSERT_FALSE(text.empty());
        // A piece that goes on with a sentence the one before left open
        // (after a comma) goes on in lower case.
        EXPECT_EQ(std::isupper(static_cast<unsigned char>(text.front())) != 0, !sentenceOpen) << text;
        EXPECT_TRUE(std::ispunct(static_cast<unsigned char>(text.back()))) << text;
        sentenceOpen = text.back() == ',';
        double seconds = 0;
        for (const auto& segment : result.bestTranscription.segments) {
            EXPECT_GT(segment.duration, 0.0) << text;
            seconds += segment.duration;
        }
        EXPECT_GT(seconds, 1.0) << text;
        EXPECT_LT(seconds, 10.0) << text;
        std::string joined;
        for (const auto& segment : result.bestTranscription.segments)
            joined += (joined.empty() ? "" : " ") + segment.substring;
        EXPECT_EQ(joined, text);
    }
    // One per utterance; a pause inside one may cut it in two.
    EXPECT_GE(ended, 3);
    EXPECT_LE(ended, 5);
}

TEST_F(FileRecognition, NoWordsFromSilenceHissHumOrMusic) {
    // Made without dither, so that each clip is the same at every run.
    const std::vector<std::pair<std::string, std::string>> clips = {
        {"silence", "-r 16000 -c 1 {out} trim 0 3"},
        {"silence at 44.1 kHz, stereo", "-r 44100 -c 2 {out} trim 0 3"},
        {"hiss", "-r 16000 -c 1 {out} synth 5 whitenoise vol 0.1"},
        {"pink noise", "-r 16000 -c 1 {out} synth 5 pinknoise vol 0.3"},
        {"mains hum", "-r 16000 -c 1 {out} synth 5 sine 50 sine 100 vol 0.3"},
        {"chords", "-r 16000 -c 1 {out} synth 1.5 pluck C4 pluck E4 pluck G4 repeat 3 vol 0.5"},
        {"a melody", "-r 16000 -c 1 {out} synth 0.4 square 262 square 294 square 330 square 349 square 392 repeat 9 "
                     "vol 0.3"},
    };
    for (const auto& [name, options] : clips) {
        const auto clip = folder / "clip.wav";
        std::string command = "sox -R -n " + options;
        command.replace(command.find("{out}"), 5, "'" + clip.string() + "'");
        testing::runTool(command);
        ResultRecorder recorder;
        auto task = start(clip, recorder);
        ASSERT_TRUE(recorder.waitForEnd()) << name;
        EXPECT_EQ(recorder.transcript(), "") << name;
        EXPECT_TRUE(recorder.results().empty()) << name;
        ASSERT_TRUE(recorder.error()) << name;
        EXPECT_EQ(recorder.error()->domain, "kAFAssistantErrorDomain") << name;
        EXPECT_EQ(recorder.error()->code, 1110) << name;
    }
}

TEST_F(FileRecognition, BadFilesEndWithTheirOwnDomainAndCode) {
    const auto wav = threeUtterances();
    const auto bytesOf = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto write = [](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    const auto convert = [&](const std::string& name, const std::string& options) {
        testing::runTool("ffmpeg -nostdin -y -i '" + wav.string() + "' " + options + " '" + (folder / name).string() + "'");
        return folder / name;
    };

    write(folder / "text.wav", "this is a note, not a recording\n");
    write(folder / "empty.wav", "");
    testing::runTool("ffmpeg -nostdin -y -f lavfi -i testsrc=duration=1:size=64x64:rate=5 -c:v mpeg4 '" +
                     (folder / "video-only.mp4").string() + "'");
    testing::runTool("ffmpeg -nostdin -y -f lavfi -i testsrc=duration=1:size=64x64:rate=1 -frames:v 1 '" +
                     (folder / "picture.png").string() + "'");
    const auto flac = bytesOf(convert("whole.flac", "-c:a flac"));
    // Its index (moov) at the end, where an MP4 writer puts it by default:
    // cut before it, nothing in the file says where the audio lies.
    const auto m4a = bytesOf(convert("index-last.m4a", "-c:a aac"));
    write(folder / "cut-before-index.m4a", m4a.substr(0, m4a.size() / 2));
    auto damaged = flac;
    for (std::size_t i = damaged.size() / 3; i < damaged.size() / 3 + 4000; ++i) damaged[i] = static_cast<char>(i * 7919);
    write(folder / "damaged.flac", damaged);
    // Half a second of frames left out: every frame left is whole.
    testing::runTool("ffmpeg -nostdin -y -i '" + (folder / "whole.flac").string() +
                     "' -c copy -bsf:a 'noise=drop=between(n\\,60\\,67)' '" + (folder / "frames-missing.flac").string() + "'");
    fs::create_directory(folder / "folder.wav");
    ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0600), 0);
    const auto speech = testing::librivoxUtterances()[1].wav;
    testing::copyDeclaringRate(speech, 1, folder / "1hz.wav");
    testing::copyDeclaringRate(speech, 3999, folder / "3999hz.wav");

    const std::string file = kAudioFileErrorDomain;
    const std::vector<std::tuple<fs::path, std::string, AudioFileError>> cases = {
        {folder / "missing.wav", file, AudioFileError::notFound},
        {folder / "text.wav" / "below", file, AudioFileError::notFound},
        {folder / "folder.wav", file, AudioFileError::isDirectory},
        {folder / "pipe.wav", file, AudioFileError::notRegularFile},
        {"/dev/zero", file, AudioFileError::notRegularFile},
        {folder / "text.wav", file, AudioFileError::notAudio},
        {folder / "empty.wav", file, AudioFileError::notAudio},
        {folder / "video-only.mp4", file, AudioFileError::noAudioStream},
        {folder / "picture.png", file, AudioFileError::noAudioStream},
        {folder / "cut-before-index.m4a", file, AudioFileError::corrupt},
        // Damage with more audio after it: not a cut file.
        {folder / "damaged.flac", file, AudioFileError::corrupt},
        {folder / "frames-missing.flac", file, AudioFileError::corrupt},
        {folder / "1hz.wav", file, AudioFileError::sampleRateTooLow},
        {folder / "3999hz.wav", file, AudioFileError::sampleRateTooLow},
        // A fuzzer's find: a header that makes the demuxer ask for 600 MB.
        {fs::path(VANTOREL_SOURCE_DIR) / "tests/fuzz/regressions/wav-chunk-declaring-600-mb.wav", file,
         AudioFileError::corrupt},
    };
    for (const auto& [path, domain, code] : cases) {
        ResultRecorder recorder;
        auto task = start(path, recorder);
        ASSERT_TRUE(recorder.waitForEnd()) << path;
        ASSERT_TRUE(recorder.error()) << path << " ended without an error";
        EXPECT_EQ(recorder.error()->domain, domain) << path;
        EXPECT_EQ(recorder.error()->code, static_cast<int>(code))
            << path << ": " << recorder.error()->localizedDescription;
        for (const auto& result : recorder.results()) EXPECT_FALSE(result.isFinal) << path;
    }
}

TEST_F(FileRecognition, AStreamCutInsideAFrameIsTranscribedUpToThere) {
    // A recorder killed while writing: the last frame or packet is incomplete.
    const auto speech = testing::librivoxUtterances()[1].wav;
    const std::vector<std::pair<std::string, std::string>> formats = {
        {"flac", "-c:a flac"},
        {"mp3", "-c:a libmp3lame"},
        {"opus", "-c:a libopus"},
        {"m4a", "-c:a aac -movflags +faststart"},
    };
    std::vector<std::tuple<std::string, fs::path, fs::path>> cases = {
        // An odd length ends inside a sample of the last frame.
        {"wav", testing::cutCopy(speech, 30000, folder / "even.wav"),
         testing::cutCopy(speech, 30001, folder / "odd.wav")},
    };
    for (const auto& [extension, options] : formats) {
        const auto whole = folder / ("whole." + extension);
        testing::runTool("ffmpeg -nostdin -y -i '" + speech.string() + "' " + options + " '" +
                         whole.string() + "'");
        const auto cut = folder / ("cut." + extension);
        cases.emplace_back(extension, whole, testing::cutCopy(whole, fs::file_size(whole) - 1, cut));
    }
    for (const auto& [name, reference, cut] : cases) {
        const auto expected = testing::plainWords(transcribe(reference));
        EXPECT_GE(expected.size(), 3u) << name;
        // Ogg drops its last page whole (it cannot check an incomplete one):
        // up to a second of this few seconds' sentence, so the words stop
        // early and, the whole sentence being one search, its second half may
        // be heard differently. Elsewhere only the last word may differ.
        const auto words = testing::plainWords(transcribe(cut));
        ASSERT_GE(words.size(), expected.size() / 2) << name;
        const std::size_t surely =
            name == "opus" ? expected.size() / 3 : std::min(words.size(), expected.size()) - 1;
        EXPECT_TRUE(std::equal(words.begin(), words.begin() + surely, expected.begin()))
            << name << ": " << ::testing::PrintToString(words) << " against "
            << ::testing::PrintToString(expected);
    }
}

TEST_F(FileRecognition, AFileCutShortOfItsStatedLengthIsTranscribedWithAWarning) {
    // Headers that state the length: FLAC's stream info, AIFF's frame count,
    // MP3's Xing frame count, M4A's index at the front, a WAV's data size
    // (and, for float and 24-bit, its fact chunk's frame count). Cut at 90%,
    // each still holds most of its words.
    const auto speech = testing::librivoxUtterances()[1].wav;
    const auto expected = testing::plainWords(transcribe(speech));
    ASSERT_GE(expected.size(), 6u);
    const std::vector<std::pair<std::string, std::string>> formats = {
        {"flac", "ffmpeg -nostdin -y -i '{in}' -c:a flac '{out}'"},
        {"aiff", "ffmpeg -nostdin -y -i '{in}' '{out}'"},
        {"mp3", "ffmpeg -nostdin -y -i '{in}' -c:a libmp3lame '{out}'"},
        {"m4a", "ffmpeg -nostdin -y -i '{in}' -c:a aac -movflags +faststart '{out}'"},
        {"f32.wav", "ffmpeg -nostdin -y -i '{in}' -c:a pcm_f32le '{out}'"},
        {"s24.wav", "sox '{in}' -b 24 '{out}'"},
        {"s16.wav", "cp '{in}' '{out}'"},
    };
    for (const auto& [extension, command] : formats) {
        SCOPED_TRACE(extension);
        const auto whole = folder / ("whole." + extension);
        std::string made = command;
        made.replace(made.find("{in}"), 4, speech.string());
        made.replace(made.find("{out}"), 5, whole.string());
        testing::runTool(made);
        const auto cut = testing::cutCopy(whole, fs::file_size(whole) * 9 / 10, folder / ("cut." + extension));

        ResultRecorder recorder;
        auto task = start(cut, recorder);
        ASSERT_TRUE(recorder.waitForEnd());
        ASSERT_FALSE(recorder.error()) << recorder.error()->localizedDescription;
        ASSERT_FALSE(recorder.results().empty());
        EXPECT_TRUE(recorder.results().back().isFinal);
        ASSERT_TRUE(recorder.warning()) << "no word that the file ended early";
        EXPECT_EQ(recorder.warning()->domain, kAudioFileErrorDomain);
        EXPECT_EQ(recorder.warning()->code, static_cast<int>(AudioFileError::endedEarly));
        // The cut takes the last word or two, and the sentence being one
        // search, may change how the words before it are heard.
        const auto words = testing::plainWords(recorder.transcript());
        ASSERT_GE(words.size(), expected.size() / 2) << recorder.transcript();
        EXPECT_TRUE(std::equal(words.begin(), words.begin() + expected.size() / 3, expected.begin()))
            << ::testing::PrintToString(words) << " against " << ::testing::PrintToString(expected);
    }
}

TEST_F(FileRecognition, UnreadableFileIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    const auto wav = folder / "locked.wav";
    fs::copy_file(testing::librivoxUtterances()[1].wav, wav);
    fs::permissions(wav, fs::perms::none);
    ResultRecorder recorder;
    auto task = start(wav, recorder);
    ASSERT_TRUE(recorder.waitForEnd());
    ASSERT_TRUE(recorder.error());
    EXPECT_EQ(recorder.error()->code, static_cast<int>(AudioFileError::permissionDenied));
}

TEST_F(FileRecognition, FinishStopsReadingAndDeliversTheWordsSoFar) {
    // One worker: the piece it hears when the finish comes is delivered, the
    // rest of the file is not read.
    NeuralSpeechService oneWorker{testing::fileModels(),
                                  {.fileDecoding = FileDecodingShare{.threadsPerDecode = 1, .workers = 1}}};
    recognizer = oneWorker.makeRecognizer({"en-US"});
    const auto wav = threeUtterances();
    const auto whole = testing::plainWords(transcribe(wav));
    ResultRecorder recorder;
    auto task = start(wav, recorder);
    ASSERT_TRUE(recorder.waitForFirst());
    task->finish();
    ASSERT_TRUE(recorder.waitForEnd());
    ASSERT_FALSE(recorder.error());
    const auto results = recorder.results();
    EXPECT_TRUE(results.back().isFinal);
    const auto words = testing::plainWords(recorder.transcript());
    EXPECT_FALSE(words.empty());
    EXPECT_LT(words.size(), whole.size());
}

TEST_F(FileRecognition, CancelDeliversNothingMore) {
    const auto wav = threeUtterances();
    ResultRecorder cancelled;
    auto task = start(wav, cancelled);
    ASSERT_TRUE(cancelled.waitForFirst());
    task->cancel();
    const auto delivered = cancelled.callbacks();
    // The shared recognizer goes on serving the next task, and the
    // cancelled one delivers nothing more meanwhile.
    EXPECT_FALSE(transcribe(testing::librivoxUtterances()[4].wav).empty());
    EXPECT_EQ(cancelled.callbacks(), delivered);
    EXPECT_FALSE(cancelled.error());
    for (const auto& result : cancelled.results()) EXPECT_FALSE(result.isFinal);
}

}  // namespace
}  // namespace vantorel::linux_platform
