// The channel adaptation's estimator on recordings, away from the live path:
// for one speaker's clips (a list of "WAV<TAB>TRANSCRIPT" lines), each clip
// is decoded as the live decoder hears it (its front end primed with the
// clip, 100 ms steps), its words aligned to the model's states, and one
// global mean transform estimated from the speaker's other clips (their
// recognized words, unsupervised); then the clip is decoded again with that
// transform. Prints per clip the words wrong without and with it, and the
// aligned log-likelihood per frame of the clip's own words without and with
// it (the measure the live guard uses), and the totals. With OTHER_LIST (the
// same speaker through another channel), the transform from all of LIST's
// clips is scored and decoded on OTHER_LIST's clips instead: a transform
// that no longer fits.
//
// With CLIP_AFTER_CLIP=1 the clips are heard in their order as a live source
// hears them instead: the program's own learner (channel_learner.h) learns
// from each clip's recognized words, its guard decides, and the next clip is
// decoded with the transform in use, if any; the errors of the clips after
// the first SKIP (default 2) are counted against the clips decoded without
// adaptation. The learner's settings can be changed for tuning:
// LEAST_STATISTICS, LEAST_EVIDENCE, TAKE_GAIN, LEAST_ESTIMATE, MOST_STATISTICS,
// RENEW (frames, gain per frame), WEIGHT_BEFORE_TAKING. TRIAL=1 hears each
// clip as a live task does: a first pass from the front end the clip before
// left, the learner's trial of its words, and the clip heard again with the
// means that trial would give (else with the transform in use).
//
//   build/adaptation_offline LIST [PRIOR_FRAMES [OTHER_LIST]]
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/adaptation/acoustic_model.h"
#include "platform/linux/adaptation/channel_learner.h"
#include "platform/linux/adaptation/decoder_transform.h"
#include "platform/linux/adaptation/front_end_state.h"
#include "platform/linux/adaptation/mean_transform.h"
#include "platform/linux/adaptation/state_alignment.h"
#include "platform/linux/adaptation/utterance_features.h"

using namespace vantorel::linux_platform;

namespace {

const std::string kModel = VANTOREL_MODEL_DIR;

std::vector<std::string> normalized(const std::string& text) {
    std::string cleaned;
    for (unsigned char c : text) cleaned += (std::isalnum(c) || c == '\'') ? static_cast<char>(std::tolower(c)) : ' ';
    std::istringstream in(cleaned);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

int editDistance(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<int> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::vector<std::int16_t> readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::int16_t> samples;
    // The data chunk of a 16-bit mono file.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            const std::size_t count = std::min<std::size_t>(size, bytes.size() - at - 8) / 2;
            samples.resize(count);
            std::memcpy(samples.data(), bytes.data() + at + 8, count * 2);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

struct Decoded {
    std::string text;
    std::vector<std::string> alignedWords;  // with variants and fillers
    FrontEndState atStart;
};

// Primed with the clip's own audio, as a live task hears an utterance the
// second time; not primed, as its first pass does.
Decoded decode(ps_decoder_t* ps, const FrontEndState& initial, const std::vector<std::int16_t>& audio,
               bool primed = true) {
    ps_start_stream(ps);
    restoreFrontEndState(ps, initial);
    if (primed) primeFrontEnd(ps, audio.data(), audio.size());
    Decoded decoded;
    decoded.atStart = frontEndStateOf(ps);
    ps_start_utt(ps);
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        ps_process_raw(ps, audio.data() + at, std::min<std::size_t>(1600, audio.size() - at), FALSE, FALSE);
    ps_end_utt(ps);
    const char* hypothesis = ps_get_hyp(ps, nullptr);
    decoded.text = hypothesis ? hypothesis : "";
    for (ps_seg_t* seg = ps_seg_iter(ps); seg; seg = ps_seg_next(seg)) {
        const std::string word = ps_seg_word(seg);
        if (word == "<s>" || word == "</s>" || word == "<sil>") continue;
        decoded.alignedWords.push_back(word);
    }
    return decoded;
}

std::vector<Pronunciation> pronounce(ps_decoder_t* ps, const AcousticModel& model, const std::vector<std::string>& words) {
    std::vector<Pronunciation> out;
    for (const auto& word : words) {
        char* phones = ps_lookup_word(ps, word.c_str());
        if (!phones) continue;
        Pronunciation pronunciation;
        std::istringstream in(phones);
        for (std::string phone; in >> phone;) {
            if (auto base = model.basePhone(phone)) pronunciation.push_back(*base);
        }
        std::free(phones);
        if (!pronunciation.empty()) out.push_back(pronunciation);
    }
    return out;
}

// Through the program's own path (a private memory file), so that benches
// run side by side never read each other's transforms.
void applyTransform(ps_decoder_t* ps, const std::string& engineText) {
    if (!applyMeanTransform(ps, engineText)) {
        std::fprintf(stderr, "adaptation_offline: the decoder did not take a transform\n");
        std::exit(1);
    }
}

void applyTransform(ps_decoder_t* ps, const MeanTransform& transform) { applyTransform(ps, transform.engineText()); }

void applyChange(ps_decoder_t* ps, const MeanTransform& identity, const std::optional<std::string>& transform) {
    if (transform) applyTransform(ps, *transform);
    else applyTransform(ps, identity);
}

HeardUtterance heardUtterance(ps_decoder_t* ps, const std::vector<std::int16_t>& audio, const Decoded& decoded) {
    HeardUtterance utterance{audio, decoded.atStart, {}};
    for (const auto& word : decoded.alignedWords) {
        if (char* phones = ps_lookup_word(ps, word.c_str())) {
            utterance.pronunciations.emplace_back(phones);
            std::free(phones);
        }
    }
    return utterance;
}

double setting(const char* name, double otherwise) {
    const char* value = std::getenv(name);
    return value ? std::atof(value) : otherwise;
}

// The live source's learning, clip after clip (CLIP_AFTER_CLIP=1).
int clipAfterClip(ps_decoder_t* ps, const std::shared_ptr<const AcousticModel>& model, const char* list,
                  double prior) {
    const FrontEndState initial = frontEndStateOf(ps);
    const auto identity = MeanTransform::identity(*model);
    auto file = ChannelAdaptationFile::forSource("/tmp/adaptation_offline", "clip-after-clip");
    ChannelAdaptationSettings settings(kModel + "/en-us", *file);
    settings.priorFrames = prior;
    settings.leastEstimateFrames = setting("LEAST_ESTIMATE", settings.leastEstimateFrames);
    settings.weightBeforeTaking = setting("WEIGHT_BEFORE_TAKING", settings.weightBeforeTaking);
    settings.mostStatisticsFrames = setting("MOST_STATISTICS", settings.mostStatisticsFrames);
    settings.renewFrames = setting("RENEW", settings.renewFrames);
    settings.guard.leastStatisticsFrames = setting("LEAST_STATISTICS", settings.guard.leastStatisticsFrames);
    settings.guard.leastEvidenceFrames = setting("LEAST_EVIDENCE", settings.guard.leastEvidenceFrames);
    settings.guard.takeGain = setting("TAKE_GAIN", settings.guard.takeGain);
    ChannelLearner learner(model, UtteranceFeatures::make(kModel + "/en-us"), settings, SourceFormat{16000, 1},
                           std::nullopt);
    const int skip = static_cast<int>(setting("SKIP", 2));
    const bool trial = setting("TRIAL", 0) > 0;
    FrontEndState carried = initial;
    std::optional<std::string> inUse;
    int index = 0, words = 0, plainErrors = 0, adaptedErrors = 0;
    std::ifstream clips(list);
    for (std::string line; std::getline(clips, line); ++index) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const auto reference = normalized(line.substr(tab + 1));
        const auto audio = readWav(line.substr(0, tab));
        // The words without adaptation are the same in every run: PLAIN_TEXTS
        // names a folder that keeps them.
        const std::string wav = line.substr(0, tab);
        const char* texts = std::getenv("PLAIN_TEXTS");
        const std::string kept = texts ? std::string(texts) + "/" + wav.substr(wav.rfind('/') + 1) + ".txt" : "";
        std::string plainText;
        std::optional<Decoded> plain;
        if (std::ifstream in(kept); texts && in) {
            std::getline(in, plainText);
        } else {
            applyChange(ps, identity, std::nullopt);
            plain = decode(ps, initial, audio);
            plainText = plain->text;
            if (texts) std::ofstream(kept) << plainText << "\n";
        }
        // TRIAL=1: as a live task hears each utterance, its first pass from
        // the front end the clip before left, the learner's trial of that
        // pass's words, the second hearing with the means it would give.
        std::optional<std::string> hearWith = inUse;
        if (trial) {
            applyChange(ps, identity, inUse);
            const auto first = decode(ps, carried, audio, false);
            carried = frontEndStateOf(ps);
            if (const auto change = learner.trial(heardUtterance(ps, audio, first))) hearWith = change->transform;
        }
        if (!hearWith && !plain) {
            applyChange(ps, identity, std::nullopt);
            plain = decode(ps, initial, audio);
        }
        if (hearWith) applyChange(ps, identity, hearWith);
        const auto heard = hearWith ? decode(ps, initial, audio) : *plain;
        const int plainWrong = editDistance(reference, normalized(plainText));
        const int heardWrong = editDistance(reference, normalized(heard.text));
        if (index >= skip) {
            words += static_cast<int>(reference.size());
            plainErrors += plainWrong;
            adaptedErrors += heardWrong;
        }
        const auto outcome = learner.learn(heardUtterance(ps, audio, heard));
        if (outcome.change) inUse = outcome.change->transform;
        std::printf("%2d %-28s %3zu words: plain %2d, heard %2d%s | gain %6.3f %s -> %s\n", index,
                    line.substr(line.rfind('/', tab) + 1, tab - line.rfind('/', tab) - 1).c_str(), reference.size(),
                    plainWrong, heardWrong, index >= skip ? "" : " (not counted)",
                    outcome.score ? outcome.score->gain : 0.0,
                    outcome.verdict == GuardVerdict::take       ? "take"
                    : outcome.verdict == GuardVerdict::drop     ? "drop"
                    : outcome.verdict == GuardVerdict::startOver ? "start over"
                                                                 : "-",
                    inUse ? "adapted" : "plain");
    }
    std::printf("total %d words after the first %d clips: plain %d errors, adapted %d errors, ratio %.3f\n", words,
                skip, plainErrors, adaptedErrors, plainErrors ? static_cast<double>(adaptedErrors) / plainErrors : 0.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: adaptation_offline LIST [PRIOR_FRAMES]\n";
        return 2;
    }
    const double prior = argc > 2 ? std::atof(argv[2]) : 100;
    err_set_logfp(nullptr);
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (kModel + "/en-us").c_str(), "-lm",
                                   (kModel + "/en-us.lm.bin").c_str(), "-dict",
                                   (kModel + "/cmudict-en-us.dict").c_str(), "-maxhmmpf", "5000", nullptr);
    ps_decoder_t* ps = ps_init(config);
    const auto model = AcousticModel::load(kModel + "/en-us");
    if (!ps || !model) {
        std::cerr << "model did not load\n";
        return 1;
    }
    if (std::getenv("CLIP_AFTER_CLIP")) return clipAfterClip(ps, model, argv[1], prior);
    const FrontEndState initial = frontEndStateOf(ps);

    struct Clip {
        std::string wav;
        std::vector<std::string> reference;
        std::vector<std::int16_t> audio;
        Decoded decoded;
        std::vector<float> features;
        int frames = 0;
        std::vector<Pronunciation> words;
        MllrStatistics statistics;
        double plainPerFrame = 0;
    };
    const auto readList = [](const char* path) {
        std::vector<Clip> clips;
        std::ifstream list(path);
        for (std::string line; std::getline(list, line);) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos) continue;
            Clip clip;
            clip.wav = line.substr(0, tab);
            clip.reference = normalized(line.substr(tab + 1));
            clip.audio = readWav(clip.wav);
            clips.push_back(std::move(clip));
        }
        return clips;
    };
    std::vector<Clip> clips = readList(argv[1]);
    std::vector<Clip> others = argc > 3 ? readList(argv[3]) : std::vector<Clip>{};

    const auto identity = MeanTransform::identity(*model);
    const auto plainMeans = model->means();
    double statisticsSeconds = 0;
    for (auto* list : {&clips, &others})
    for (auto& clip : *list) {
        clip.decoded = decode(ps, initial, clip.audio);
        auto mirror = UtteranceFeatures::make(kModel + "/en-us");
        clip.features = mirror->compute(clip.audio.data(), clip.audio.size(), clip.decoded.atStart);
        clip.frames = static_cast<int>(clip.features.size() / static_cast<std::size_t>(model->featureLength()));
        // SUPERVISED=1: the true words instead of the recognizer's, for the
        // ceiling of what the recognizer's own words give.
        clip.words = pronounce(ps, *model, std::getenv("SUPERVISED") ? clip.reference : clip.decoded.alignedWords);
        const auto started = std::clock();
        const auto alignment = alignWords(*model, clip.words, plainMeans, clip.features.data(), clip.frames);
        clip.statistics = MllrStatistics(*model);
        if (alignment) {
            clip.statistics.add(*model, plainMeans, clip.features.data(), *alignment);
            clip.plainPerFrame = alignment->perFrame();
        }
        statisticsSeconds += static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
    }
    // ITERATE=1: each clip decoded again with the transform from all of
    // LIST, its words aligned with it, and the statistics gathered anew: the
    // words a source's later utterances get once the decoder has adapted.
    if (std::getenv("ITERATE")) {
        MllrStatistics all(*model);
        for (const auto& clip : clips) all.add(clip.statistics);
        const auto first = all.solve(*model, prior);
        const auto firstMeans = first.apply(*model);
        applyTransform(ps, first);
        for (auto& clip : clips) {
            const auto again = decode(ps, initial, clip.audio);
            clip.words = pronounce(ps, *model, again.alignedWords);
            const auto alignment = alignWords(*model, clip.words, firstMeans, clip.features.data(), clip.frames);
            clip.statistics = MllrStatistics(*model);
            if (alignment) clip.statistics.add(*model, firstMeans, clip.features.data(), *alignment);
        }
        applyTransform(ps, identity);
    }

    int referenceWords = 0, plainErrors = 0, adaptedErrors = 0;
    double audioSeconds = 0;
    std::printf("%-40s %5s %6s %6s | %8s %8s\n", "clip", "words", "plain", "adapt", "ll/frame", "adapted");
    const bool crossed = !others.empty();
    auto& tested = crossed ? others : clips;
    for (std::size_t i = 0; i < tested.size(); ++i) {
        MllrStatistics learnt(*model);
        for (std::size_t j = 0; j < clips.size(); ++j) {
            if (crossed || j != i) learnt.add(clips[j].statistics);
        }
        const auto transform = learnt.solve(*model, prior);
        const auto adaptedMeans = transform.apply(*model);
        auto& clip = tested[i];
        const auto adaptedAlignment = alignWords(*model, clip.words, adaptedMeans, clip.features.data(), clip.frames);
        applyTransform(ps, transform);
        const auto adapted = decode(ps, initial, clip.audio);
        applyTransform(ps, identity);
        const int plain = editDistance(clip.reference, normalized(clip.decoded.text));
        const int withTransform = editDistance(clip.reference, normalized(adapted.text));
        referenceWords += static_cast<int>(clip.reference.size());
        plainErrors += plain;
        adaptedErrors += withTransform;
        audioSeconds += static_cast<double>(clip.audio.size()) / 16000.0;
        std::printf("%-40s %5zu %6d %6d | %8.3f %8.3f\n", clip.wav.substr(clip.wav.rfind('/') + 1).c_str(),
                    clip.reference.size(), plain, withTransform, clip.plainPerFrame,
                    adaptedAlignment ? adaptedAlignment->perFrame() : 0.0);
        std::printf("    plain:   %s\n    adapted: %s\n", clip.decoded.text.c_str(), adapted.text.c_str());
    }
    std::printf("total %d words: plain %d errors, adapted %d errors, ratio %.3f; statistics %.3f s CPU for %.1f s\n",
                referenceWords, plainErrors, adaptedErrors,
                plainErrors ? static_cast<double>(adaptedErrors) / plainErrors : 0.0, statisticsSeconds, audioSeconds);
    return 0;
}
