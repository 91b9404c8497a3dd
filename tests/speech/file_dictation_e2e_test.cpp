// The built binary transcribing files, as a host runs it: events on standard
// output, diagnostics on standard error, the exit status.
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/speech/speech_fixtures.h"
#include "tests/support/event_lines.h"
#include "tests/support/process_runner.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempFolder;

constexpr auto kLimit = std::chrono::seconds(240);  // a hang guard only

std::string joinWords(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// Everything up to and including the last end mark of a sentence: the
// utterances that have ended, which the session has committed. The full stop
// of a title ("Mr. Smith") or inside a number ("3.5") ends nothing.
std::string committedPart(const std::string& text) {
    std::size_t committed = 0;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = std::min(text.find_first_of(" \n", start), text.size());
        const std::string word = text.substr(start, end - start);
        const bool title = word == "Mr." || word == "Mrs." || word == "Ms." || word == "Dr.";
        if (!word.empty() && std::string(".?!").find(word.back()) != std::string::npos && !title) committed = end;
        start = end + 1;
    }
    return text.substr(0, committed);
}

class FileDictation : public ::testing::Test {
protected:
    // `wavs` joined with a second of silence between them.
    fs::path joined(const std::vector<fs::path>& wavs, const std::string& name) {
        const auto pause = folder / "pause.wav";
        testing::runTool("sox -R -n -r 16000 -c 1 -b 16 '" + pause.string() + "' trim 0 1");
        std::string command = "sox";
        for (std::size_t i = 0; i < wavs.size(); ++i)
            command += (i ? " '" + pause.string() + "'" : std::string()) + " '" + wavs[i].string() + "'";
        testing::runTool(command + " '" + (folder / name).string() + "'");
        return folder / name;
    }

    // The text of the last "partial" event of a finished run.
    static std::string lastText(const std::vector<json>& events) {
        const auto partials = testing::eventsOfType(events, "partial");
        return partials.empty() ? std::string() : partials.back()["text"].get<std::string>();
    }

    // Every event of a run told "stop" once its first "partial" came.
    static std::vector<json> stoppedAtFirstPartial(const std::vector<std::string>& arguments,
                                                   std::optional<int>& exitStatus) {
        testing::ChildProcess child(VANTOREL_BINARY, arguments);
        std::vector<json> events;
        while (auto line = child.readLine(kLimit)) {
            events.push_back(json::parse(*line));
            if (events.back()["type"] == "partial") break;
        }
        child.writeInput("stop\n");
        const auto run = child.wait(kLimit);
        for (auto& event : testing::parseEvents(run.standardOutput)) events.push_back(event);
        exitStatus = run.exitStatus;
        return events;
    }

    TempFolder folder;
    std::vector<testing::Utterance> utterances = testing::librivoxUtterances();
};

TEST_F(FileDictation, RecordedSpeechIsTranscribedWithoutRevisingCommittedText) {
    std::vector<fs::path> wavs;
    std::vector<std::string> reference;
    for (const auto& utterance : utterances) {
        wavs.push_back(utterance.wav);
        reference.insert(reference.end(), utterance.words.begin(), utterance.words.end());
    }
    wavs.push_back(testing::goForwardWav(folder));
    for (const char* word : {"go", "forward", "ten", "meters"}) reference.push_back(word);
    const auto speech = joined(wavs, "speech.wav");

    const auto run = testing::runDictation({"--input-file", speech.string()}, "", kLimit);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardError, "");
    const auto events = testing::parseEvents(run.standardOutput);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), json({{"type", "ready"}}));
    EXPECT_EQ(events.back(), json({{"type", "end"}, {"reason", "final"}}));

    std::string previous;
    int partials = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i]["type"], "partial") << events[i];
        const auto text = events[i]["text"].get<std::string>();
        const auto committed = committedPart(previous);
        EXPECT_EQ(text.compare(0, committed.size(), committed), 0)
            << "committed text revised:\n  before: " << previous << "\n  after:  " << text;
        previous = text;
        ++partials;
    }
    EXPECT_GE(std::count_if(previous.begin(), previous.end(), [](char c) { return c == '.' || c == '?'; }), 3)
        << previous;

    // At most a quarter of the words that bare PocketSphinx, the engine
    // that heard files before, gets wrong on the same audio (about 30%).
    const double ours = testing::wordErrorRate(reference, testing::saidWords(previous));
    const double pocketSphinx = testing::wordErrorRate(reference, testing::pocketSphinxWords(speech));
    EXPECT_LT(ours, 0.12) << previous;
    EXPECT_LE(ours, pocketSphinx / 4) << previous;
}

TEST_F(FileDictation, EveryCommonFormatGivesTheSameWords) {
    const auto speech = joined({utterances[1].wav, utterances[4].wav}, "speech.wav");
    const auto expected = testing::plainWords(
        lastText(testing::parseEvents(testing::runDictation({"--input-file", speech.string()}, "", kLimit).standardOutput)));
    ASSERT_GE(expected.size(), 10u);
    const std::vector<std::pair<std::string, std::string>> formats = {
        {"flac", "-c:a flac"},
        {"mp3", "-c:a libmp3lame -b:a 128k"},
        {"opus", "-c:a libopus -b:a 64k"},
        {"m4a", "-c:a aac -b:a 128k"},
        {"wav", "-ar 44100 -ac 2 -c:a pcm_s16le"},
    };
    for (const auto& [extension, options] : formats) {
        const auto converted = folder / ("converted." + extension);
        testing::runTool("ffmpeg -nostdin -y -i '" + speech.string() + "' " + options + " '" + converted.string() + "'");
        const auto run = testing::runDictation({"--input-file", converted.string()}, "", kLimit);
        EXPECT_EQ(run.exitStatus, 0) << extension;
        const auto events = testing::parseEvents(run.standardOutput);
        ASSERT_FALSE(events.empty()) << extension;
        EXPECT_EQ(events.back(), json({{"type", "end"}, {"reason", "final"}})) << extension;
        EXPECT_EQ(joinWords(testing::plainWords(lastText(events))), joinWords(expected)) << extension;
    }
}

TEST_F(FileDictation, SilenceEndsFinalWithoutAnyPartial) {
    const auto silent = folder / "silent.wav";
    testing::runTool("sox -R -n -r 44100 -c 2 '" + silent.string() + "' trim 0 4");
    const auto run = testing::runDictation({"--input-file", silent.string()}, "", kLimit);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(testing::parseEvents(run.standardOutput),
              (std::vector<json>{{{"type", "ready"}}, {{"type", "end"}, {"reason", "final"}}}));
}

TEST_F(FileDictation, AStopOrTheTimeLimitFinishesEarlyWithTheWordsSoFar) {
    // Long enough (about four minutes, 40 utterances) that the pieces being
    // heard when the stop comes, one or two per worker, are far less than
    // half of it: the pieces are heard many times faster than spoken.
    std::vector<fs::path> wavs;
    std::size_t spokenWords = 0;
    for (int round = 0; round < 8; ++round) {
        for (const auto& utterance : utterances) {
            wavs.push_back(utterance.wav);
            spokenWords += utterance.words.size();
        }
    }
    const auto speech = joined(wavs, "long.wav");

    std::optional<int> status;
    const auto events = stoppedAtFirstPartial({"--input-file", speech.string()}, status);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), json({{"type", "end"}, {"reason", "stopped"}}));
    const auto words = testing::plainWords(lastText(events));
    EXPECT_FALSE(words.empty());
    // Fewer than half the words spoken: the engine hears about as many words
    // as are said, and what was read but not yet heard is dropped.
    EXPECT_LT(words.size(), spokenWords / 2) << lastText(events);

    // The time limit stops it as a host does, long before its four minutes
    // of speech are heard, and says so: nobody asked for that stop.
    const auto limited = testing::runDictation({"--input-file", speech.string(), "--max-seconds", "0.5"}, "", kLimit);
    EXPECT_EQ(limited.exitStatus, 0);
    EXPECT_EQ(limited.standardError, "warning: the time limit ended the input file \"" + speech.string() +
                                         "\" before its end: what was heard up to then was transcribed (0.5 "
                                         "seconds from \"ready\"; --max-seconds inf lifts the limit)\n");
    const auto limitedEvents = testing::parseEvents(limited.standardOutput);
    ASSERT_FALSE(limitedEvents.empty());
    EXPECT_EQ(limitedEvents.back(), json({{"type", "end"}, {"reason", "stopped"}}));
    EXPECT_LT(testing::plainWords(lastText(limitedEvents)).size(), spokenWords / 2) << lastText(limitedEvents);
}

TEST_F(FileDictation, ATimeLimitThatCutsNothingWarnsOfNothing) {
    // Short enough to be read whole, and handed to the decoders, well before
    // the limit: the limit then ends the run, but every word is heard.
    const auto speech = joined({utterances[1].wav, utterances[4].wav}, "speech.wav");
    const auto whole =
        testing::plainWords(lastText(testing::parseEvents(testing::runDictation({"--input-file", speech.string()}, "",
                                                                                kLimit).standardOutput)));
    ASSERT_GE(whole.size(), 10u);
    const auto limited = testing::runDictation({"--input-file", speech.string(), "--max-seconds", "1"}, "", kLimit);
    EXPECT_EQ(limited.exitStatus, 0);
    const auto words = testing::plainWords(lastText(testing::parseEvents(limited.standardOutput)));
    // Either the file was heard to its end and nothing is said of the
    // limit, or the limit kept words from being heard and says so (a machine
    // too busy to read the file within a second). Heard to its end, the last
    // utterance may still come out a little different: a stop gives it one
    // hearing, not two.
    if (limited.standardError.empty()) {
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.back(), whole.back()) << joinWords(words);
        EXPECT_GE(words.size() + 2, whole.size()) << joinWords(words);
    } else {
        EXPECT_LT(words.size(), whole.size()) << limited.standardError;
        EXPECT_EQ(limited.standardError, "warning: the time limit ended the input file \"" + speech.string() +
                                             "\" before its end: what was heard up to then was transcribed (1 "
                                             "second from \"ready\"; --max-seconds inf lifts the limit)\n");
    }
}

TEST_F(FileDictation, FilesCutShortEndFinalWithTheirWordsAndAWarning) {
    // A copy broken off: an odd length cuts the last sample of the WAV,
    // whose header still states the whole length, as FLAC's does.
    const auto wav = testing::cutCopy(utterances[1].wav, 30001, folder / "cut.wav");
    const auto whole = folder / "whole.flac";
    testing::runTool("ffmpeg -nostdin -y -i '" + utterances[1].wav.string() + "' -c:a flac '" + whole.string() + "'");
    const auto flac = testing::cutCopy(whole, fs::file_size(whole) * 9 / 10, folder / "cut.flac");
    for (const auto& [cut, seconds] : {std::pair{wav, "0.9 of 3.0"}, std::pair{flac, "2.5 of 3.0"}}) {
        SCOPED_TRACE(cut);
        const auto run = testing::runDictation({"--input-file", cut.string()}, "", kLimit);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.standardError, "warning: the input file \"" + cut.string() +
                                         "\" ended early, before the length its header states: what it holds was "
                                         "transcribed (" + seconds + " seconds)\n");
        const auto events = testing::parseEvents(run.standardOutput);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), json({{"type", "end"}, {"reason", "final"}}));
        EXPECT_GE(testing::plainWords(lastText(events)).size(), 2u) << lastText(events);
    }
}

TEST_F(FileDictation, AWavFollowedByAHugeTailIsTranscribedAtOnce) {
    // A few seconds of speech, then 2 GB of zeros (sparse: no disk is used),
    // as a recording copied into a larger file leaves it. Walking the tail
    // took minutes, past any time limit; the speech alone takes a second or
    // two to hear.
    const auto wav = testing::goForwardWav(folder);
    testing::runTool("truncate -s 2G '" + wav.string() + "'");
    const auto started = std::chrono::steady_clock::now();
    const auto run = testing::runDictation({"--input-file", wav.string()}, "", std::chrono::seconds(60));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.exitStatus, 0) << "after " << took.count() << " s";
    EXPECT_EQ(run.standardError, "");
    const auto events = testing::parseEvents(run.standardOutput);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), json({{"type", "end"}, {"reason", "final"}}));
    // The model spells the last word either way.
    auto words = testing::saidWords(lastText(events));
    if (!words.empty() && words.back() == "metres") words.back() = "meters";
    EXPECT_EQ(words, (std::vector<std::string>{"go", "forward", "ten", "meters"})) << lastText(events);
}

TEST_F(FileDictation, ALongFileStopsWithAnInOrderPrefixAndFailsOnceOnDamageNearItsEnd) {
    // About four minutes: heard by a worker per two cores, many times faster
    // than spoken, so that a stop at the first partial still finds most of
    // it unheard.
    std::vector<fs::path> wavs;
    for (int round = 0; round < 8; ++round)
        for (const auto& utterance : utterances) wavs.push_back(utterance.wav);
    const auto speech = joined(wavs, "long.wav");
    const std::vector<std::string> noLimit = {"--max-seconds", "3600"};
    auto arguments = [&](const fs::path& file) {
        std::vector<std::string> all = {"--input-file", file.string()};
        all.insert(all.end(), noLimit.begin(), noLimit.end());
        return all;
    };
    const auto whole = testing::runDictation(arguments(speech), "", kLimit);
    EXPECT_EQ(whole.exitStatus, 0);
    const auto wholeEvents = testing::parseEvents(whole.standardOutput);
    ASSERT_FALSE(wholeEvents.empty());
    EXPECT_EQ(wholeEvents.back(), json({{"type", "end"}, {"reason", "final"}}));
    const auto allWords = testing::plainWords(lastText(wholeEvents));
    ASSERT_GT(allWords.size(), 400u);
    const auto isPrefix = [&](const std::vector<std::string>& words) {
        return words.size() <= allWords.size() && std::equal(words.begin(), words.end(), allWords.begin());
    };
    // Every committed text on the way is a start of the whole transcript.
    for (const auto& event : testing::eventsOfType(wholeEvents, "partial"))
        EXPECT_TRUE(isPrefix(testing::plainWords(committedPart(event["text"].get<std::string>())))) << event;

    std::optional<int> status;
    const auto events = stoppedAtFirstPartial(arguments(speech), status);
    EXPECT_EQ(status, 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), json({{"type", "end"}, {"reason", "stopped"}}));
    const auto words = testing::plainWords(committedPart(lastText(events)));
    // Cut short, not by how much: the workers go on while a busy machine
    // delivers the first partial and the stop.
    EXPECT_LT(words.size(), allWords.size());
    EXPECT_TRUE(isPrefix(words)) << lastText(events);

    const auto flac = folder / "long.flac";
    testing::runTool("sox '" + speech.string() + "' '" + flac.string() + "'");
    std::string bytes;
    {
        std::ifstream in(flac, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Damage with sound after it: a file that merely ends early, or whose
    // rest no frame can be found in, is transcribed up to there instead.
    for (std::size_t i = bytes.size() * 3 / 4; i < bytes.size() * 3 / 4 + 4000; ++i)
        bytes[i] = static_cast<char>(i * 7919);
    std::ofstream(folder / "damaged.flac", std::ios::binary) << bytes;
    const auto damaged = testing::runDictation(arguments(folder / "damaged.flac"), "", kLimit);
    EXPECT_EQ(damaged.exitStatus, 1);
    EXPECT_EQ(damaged.standardError.substr(0, damaged.standardError.find('\n') + 1),
              "recognition error vantorel-dictation.audio-file 9\n");
    const auto damagedEvents = testing::parseEvents(damaged.standardOutput);
    EXPECT_EQ(testing::eventsOfType(damagedEvents, "error").size(), 1u);
    EXPECT_TRUE(testing::eventsOfType(damagedEvents, "end").empty());
    ASSERT_FALSE(damagedEvents.empty());
    EXPECT_EQ(damagedEvents.back(), json({{"type", "error"}, {"code", "failed"}}));
}

TEST_F(FileDictation, BadInputFailsWithTheErrorOnStandardError) {
    std::ofstream(folder / "text.wav") << "this is a note, not a recording\n";
    fs::create_directory(folder / "folder.wav");
    ASSERT_EQ(::mkfifo((folder / "pipe.wav").c_str(), 0600), 0);
    testing::runTool("ffmpeg -nostdin -y -f lavfi -i testsrc=duration=1:size=64x64:rate=5 -c:v mpeg4 '" +
                     (folder / "video.mp4").string() + "'");
    // An M4A file with its index at the end, cut before it: no audio can be
    // found in it.
    testing::runTool("ffmpeg -nostdin -y -i '" + utterances[1].wav.string() + "' -c:a aac '" +
                     (folder / "whole.m4a").string() + "'");
    testing::cutCopy(folder / "whole.m4a", fs::file_size(folder / "whole.m4a") / 2, folder / "cut.m4a");
    testing::copyDeclaringRate(utterances[1].wav, 1, folder / "1hz.wav");
    // The binary without the FFmpeg module beside it (with the voice
    // activity model that comes with it).
    fs::copy_file(VANTOREL_BINARY, folder / "lonely-dictation");
    fs::copy_file(fs::path(VANTOREL_BINARY).parent_path() / "silero_vad.onnx", folder / "silero_vad.onnx");
    fs::permissions(folder / "lonely-dictation", fs::perms::owner_all);

    const std::string binary = VANTOREL_BINARY;
    const std::vector<std::tuple<std::string, fs::path, std::string>> cases = {
        {binary, folder / "missing.wav", "vantorel-dictation.audio-file 1"},
        {binary, folder / "folder.wav", "vantorel-dictation.audio-file 4"},
        {binary, folder / "pipe.wav", "vantorel-dictation.audio-file 5"},
        {binary, "/dev/zero", "vantorel-dictation.audio-file 5"},
        {binary, folder / "text.wav", "vantorel-dictation.audio-file 6"},
        {binary, folder / "video.mp4", "vantorel-dictation.audio-file 7"},
        {binary, folder / "cut.m4a", "vantorel-dictation.audio-file 9"},
        {binary, folder / "1hz.wav", "vantorel-dictation.audio-file 10"},
        {(folder / "lonely-dictation").string(), utterances[1].wav, "vantorel-dictation.recognizer 2"},
    };
    for (const auto& [program, input, error] : cases) {
        const auto run = testing::runProgram(program, {"--input-file", input.string()}, "", kLimit);
        EXPECT_EQ(run.exitStatus, 1) << input;
        // The line hosts match on, then the same in plain words naming the file.
        const auto lines = testing::splitLines(run.standardError);
        ASSERT_EQ(lines.size(), 2u) << run.standardError;
        EXPECT_EQ(lines[0], "recognition error " + error) << input;
        if (error.starts_with("vantorel-dictation.audio-file")) {
            EXPECT_NE(lines[1].find("the input file \"" + input.string() + "\""), std::string::npos) << lines[1];
        }
        EXPECT_EQ(lines[1].find("unexpected"), std::string::npos) << lines[1];
        EXPECT_EQ(testing::parseEvents(run.standardOutput),
                  (std::vector<json>{{{"type", "ready"}}, {{"type", "error"}, {"code", "failed"}}}))
            << input;
    }
}

}  // namespace
}  // namespace vantorel
