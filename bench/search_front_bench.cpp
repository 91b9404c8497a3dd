// One configuration of the engine's search over a list of recordings,
// through the program's own decoders (SharedDecoder, configured by
// decoder_search.cpp) and decoding tasks: prints each recording's words and
// the CPU time of its decoding. bench/search_front.sh runs it once per
// configuration and weighs them.
//
//   search_front_bench ROLE OPTIONS QUICK < CLIPS
//
// ROLE     engine  the bare engine as its command-line decoder runs a file:
//                  the model's default front end, 2048 samples a step, no
//                  look at the hypothesis before an utterance ends
//          file    as a file task decodes: cut where the speaker pauses,
//                  each piece primed with its own audio, 2048 samples a step,
//                  the hypothesis read once a second
//          live    as a live task decodes with its full search: 100 ms a
//                  step, the hypothesis read after each; the front end starts
//                  primed with the recording, as a source whose state an
//                  earlier dictation saved
//          quick   the same with the quick search
//          follow  as a live task of a dictation decodes, from the
//                  front-end state that the recording before it in the
//                  list left (as the dictation before on the same source
//                  saves it), each utterance heard once
//          dictation  the same, each utterance heard again with its own
//                  cepstral mean, as the program's live tasks do
// OPTIONS  the decoder's options, as the engine's command line spells them
//          ("-maxhmmpf 5000 -topn 2"); a first word "program" stands for the
//          program's own for the role (file for engine and file, live for
//          the others), which the rest adds to or overrides
// QUICK    the quick search's options, the same way (role quick only)
// CLIPS    lines "ID<TAB>WAV" (16 kHz mono 16-bit PCM)
//
// Prints "ID<TAB>CPU SECONDS<TAB>WORDS" per recording. The CPU time is the
// decoding task's worker thread's, from its start to the last result: the
// model's load (on a thread of its own) is not in it, the priming is. The
// first recording is decoded once before any is measured, so that what a
// decoder makes once (the quick search, its tables) is not counted either.
#include <stdlib.h>
#include <time.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/speech/decoding_task.h"
#include "platform/linux/speech/model_files.h"
#include "platform/linux/speech/pause_splitter.h"
#include "platform/linux/speech/recognition_errors.h"

using namespace vantorel;
using namespace vantorel::linux_platform;

namespace {

enum class Role { engine, file, live, quick, follow, dictation };

struct Clip {
    std::string id;
    std::vector<std::int16_t> samples;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "search_front_bench: %s\n", message.c_str());
    std::exit(2);
}

std::uint32_t little(const char* bytes, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

std::vector<std::int16_t> wavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        fail(path + ": not a WAV file");
    bool plain = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::size_t size = little(bytes.data() + at + 4, 4);
        const char* body = bytes.data() + at + 8;
        if (id == "fmt " && size >= 16)
            plain = little(body, 2) == 1 && little(body + 2, 2) == 1 && little(body + 4, 4) == 16000 &&
                    little(body + 14, 2) == 16;
        if (id == "data") {
            if (!plain) fail(path + ": not 16 kHz mono 16-bit PCM");
            const std::size_t count = std::min(size, bytes.size() - at - 8) / 2;
            std::vector<std::int16_t> samples(count);
            for (std::size_t i = 0; i < count; ++i)
                samples[i] = static_cast<std::int16_t>(little(body + 2 * i, 2));
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    fail(path + ": no audio");
}

EngineOptions optionsFrom(const std::string& text, const EngineOptions& program) {
    std::istringstream words(text);
    std::vector<std::string> tokens;
    for (std::string word; words >> word;) tokens.push_back(word);
    EngineOptions options;
    std::size_t first = 0;
    if (!tokens.empty() && tokens[0] == "program") {
        options = program;
        first = 1;
    }
    if ((tokens.size() - first) % 2 != 0) fail("options come in pairs: " + text);
    for (std::size_t i = first; i < tokens.size(); i += 2) options.emplace_back(tokens[i], tokens[i + 1]);
    return options;
}

// The audio of a recording or a piece of it, all of it at the first pull.
class WholeSource final : public AudioSource {
public:
    explicit WholeSource(const std::vector<std::int16_t>& samples) : samples_(samples) {}
    Pull pull(std::vector<std::int16_t>& out, Error&) override {
        if (given_) return Pull::ended;
        out.insert(out.end(), samples_.begin(), samples_.end());
        given_ = true;
        return Pull::audio;
    }

private:
    const std::vector<std::int16_t>& samples_;
    bool given_ = false;
};

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Heard {
    std::string words;
    double cpuSeconds = 0;
};

// One decoding task over `samples`: its committed words (ended utterances
// and the final result), and its worker's CPU time.
Heard decode(SharedDecoder& decoder, const std::vector<std::int16_t>& samples, const DecodingSettings& settings) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ended;
        Heard heard;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    auto handler = [shared](std::optional<RecognitionResult> result, std::optional<Error> error) {
        std::lock_guard lock(shared->mutex);
        if (result && (result->isFinal || hasWordDurations(*result))) {
            const auto& text = result->bestTranscription.formattedString;
            if (!text.empty()) shared->heard.words += (shared->heard.words.empty() ? "" : " ") + text;
        }
        if (error && error->code != noSpeechError().code)
            fail("the decoder failed: " + error->domain + " " + std::to_string(error->code) + ", " +
                 error->localizedDescription);
        if (error || (result && result->isFinal)) {
            // On the task's worker, which decoded nothing else.
            shared->heard.cpuSeconds = threadCpuSeconds();
            shared->done = true;
            shared->ended.notify_all();
        }
    };
    auto task = DecodingTask::start(decoder, std::make_unique<WholeSource>(samples), std::make_shared<Wakeup>(), settings,
                                    handler);
    std::unique_lock lock(shared->mutex);
    shared->ended.wait(lock, [&] { return shared->done; });
    return shared->heard;
}

// Where the follow and dictation roles keep the state that one recording
// leaves for the next.
std::optional<FrontEndStateFile> savedFrontEnd;

Heard hear(SharedDecoder& decoder, Role role, const Clip& clip) {
    DecodingSettings settings;
    settings.punctuate = false;
    switch (role) {
        case Role::engine:
            settings.chunkSamples = 2048;
            settings.reportPartials = false;
            return decode(decoder, clip.samples, settings);
        case Role::file: {
            // As PocketSphinxRecognizer sets a file task's pieces.
            settings.chunkSamples = 2048;
            settings.partialEverySamples = 16000;
            const PauseSplitterSettings splitting;
            settings.primeSamples = splitting.maxPieceSamples;
            PauseSplitter splitter(splitting);
            std::vector<PauseSplitter::Piece> pieces;
            splitter.append(clip.samples.data(), clip.samples.size(), pieces);
            splitter.finish(pieces);
            Heard whole;
            for (const auto& piece : pieces) {
                const auto heard = decode(decoder, piece, settings);
                if (!heard.words.empty()) whole.words += (whole.words.empty() ? "" : " ") + heard.words;
                whole.cpuSeconds += heard.cpuSeconds;
            }
            return whole;
        }
        case Role::live:
        case Role::quick:
            // As PocketSphinxRecognizer sets a live task, but read as a file
            // is: a live source that ended at once would be a stop, and
            // would leave out the passes at the end of each utterance.
            settings.chunkSamples = 1600;
            settings.partialEverySamples = 1600;
            settings.primeSamples = clip.samples.size();
            settings.search = role == Role::quick ? Search::quick : Search::full;
            return decode(decoder, clip.samples, settings);
        case Role::follow:
        case Role::dictation:
            // Read as a file is, too; the second hearing has all the time it
            // takes, as the passes at the end of each utterance have.
            settings.chunkSamples = 1600;
            settings.partialEverySamples = 1600;
            settings.frontEndFile = savedFrontEnd;
            settings.hearUtterancesAgain = role == Role::dictation;
            settings.replayMostWaitSeconds = settings.stopBudgetSeconds = settings.pausedStopBudgetSeconds = 1e9;
            return decode(decoder, clip.samples, settings);
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) fail("usage: search_front_bench engine|file|live|quick|follow|dictation OPTIONS QUICK < CLIPS");
    const std::string roleName = argv[1];
    Role role = Role::engine;
    if (roleName == "file") role = Role::file;
    else if (roleName == "live") role = Role::live;
    else if (roleName == "quick") role = Role::quick;
    else if (roleName == "follow") role = Role::follow;
    else if (roleName == "dictation") role = Role::dictation;
    else if (roleName != "engine") fail("unknown role " + roleName);

    const auto program = configurationFor(role == Role::engine || role == Role::file ? DecoderAudio::file
                                                                                      : DecoderAudio::live);
    const DecoderConfiguration configuration{optionsFrom(argv[2], program.options), optionsFrom(argv[3], program.quick)};

    std::vector<Clip> clips;
    for (std::string line; std::getline(std::cin, line);) {
        const auto tab = line.find('\t');
        if (line.empty()) continue;
        if (tab == std::string::npos) fail("a clip is ID<TAB>WAV: " + line);
        clips.push_back({line.substr(0, tab), wavSamples(line.substr(tab + 1))});
    }
    if (clips.empty()) fail("no clips on standard input");

    auto& decoder = SharedDecoder::forModel(modelFilesIn(VANTOREL_MODEL_DIR), configuration);
    const auto warmUp = hear(decoder, role, clips.front());
    (void)warmUp;
    char scratch[] = "/tmp/search-front-bench-XXXXXX";
    if (!::mkdtemp(scratch)) fail("no scratch folder");
    savedFrontEnd = FrontEndStateFile::forSource(scratch, "bench");
    for (const auto& clip : clips) {
        const auto heard = hear(decoder, role, clip);
        std::printf("%s\t%.4f\t%s\n", clip.id.c_str(), heard.cpuSeconds, heard.words.c_str());
        std::fflush(stdout);
    }
    std::filesystem::remove_all(scratch);
}
