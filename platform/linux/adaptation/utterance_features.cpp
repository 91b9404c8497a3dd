/*
 * Turns 16-bit samples into feature frames in two stages: the front end makes cepstra, and the
 * feature module normalizes them and derives the streams. make builds both from one configuration,
 * and compute runs them for one utterance at a time. The front end carries its state from one call
 * to the next, so the order of calls affects the result, while the normalization is set anew from
 * the caller's state each time.
 */
#include "platform/linux/adaptation/utterance_features.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmd_ln.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <mutex>

namespace vantorel::linux_platform {

std::unique_ptr<UtteranceFeatures> UtteranceFeatures::make(const std::filesystem::path& acousticModel) {
    // Making a front end writes the frequency warping's settings into the
    // library's globals: one at a time. (A decoder loads its own before any
    // task starts learning.)
    static std::mutex making;
    std::lock_guard guard(making);
    // Owned from the start, so that each early return below frees whatever has been made so far
    // through the destructor.
    std::unique_ptr<UtteranceFeatures> made(new UtteranceFeatures());
    // As the decoder configures itself: the engine's defaults, then the
    // model's own feature parameters over them.
    made->config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acousticModel.c_str(), nullptr);
    if (!made->config_) return nullptr;
    const auto parameters = acousticModel / "feat.params";
    if (!cmd_ln_parse_file_r(made->config_, ps_args(), parameters.c_str(), FALSE)) return nullptr;
    made->frontEnd_ = fe_init_auto_r(made->config_);
    if (!made->frontEnd_) return nullptr;
    made->cepstra_ = fe_get_output_size(made->frontEnd_);
    // Normalized on the fly, as a decoder fed in blocks does whatever the
    // model asks for.
    made->features_ = feat_init(cmd_ln_str_r(made->config_, "-feat"), CMN_LIVE, FALSE, AGC_NONE, 0,
                                made->cepstra_);
    if (!made->features_ || !made->features_->cmn_struct) return nullptr;
    if (const char* spec = cmd_ln_str_r(made->config_, "-svspec")) {
        int32** subvectors = parse_subvecs(spec);
        if (!subvectors || feat_set_subvecs(made->features_, subvectors) < 0) return nullptr;
    }
    // Summed after the subvectors are set, because they replace the streams in these dimensions:
    // three subvectors of 13 values give a frame length of 39.
    for (int32 i = 0; i < feat_dimension1(made->features_); ++i)
        made->frameLength_ += static_cast<int>(feat_dimension2(made->features_, i));
    return made;
}

// Any of the three may still be null when make gave up part way.
UtteranceFeatures::~UtteranceFeatures() {
    if (features_) feat_free(features_);
    if (frontEnd_) fe_free(frontEnd_);
    if (config_) cmd_ln_free_r(config_);
}

std::vector<float> UtteranceFeatures::compute(const std::int16_t* samples, std::size_t count,
                                              const FrontEndState& atStart) {
    const auto width = static_cast<std::size_t>(cepstra_);
    std::vector<mfcc_t> cepstra;
    // The rows of a block lie one after the other, so the whole block is copied from its first
    // row.
    forEachCepstraBlock(frontEnd_, samples, count, [&cepstra, width](mfcc_t** rows, int frames) {
        cepstra.insert(cepstra.end(), rows[0], rows[0] + static_cast<std::size_t>(frames) * width);
    });

    const auto frames = static_cast<int32>(cepstra.size() / width);
    std::vector<float> out;
    if (frames == 0) return out;
    // Has to precede the feature computation, which normalizes with this state and moves it on. An
    // utterance without frames returns before touching it.
    restoreNormalization(features_, atStart);
    std::vector<mfcc_t*> cepstrumRows(static_cast<std::size_t>(frames));
    // The pointers are taken only now that `cepstra` has its final size; growing it could move the
    // rows.
    for (int32 i = 0; i < frames; ++i) cepstrumRows[static_cast<std::size_t>(i)] = cepstra.data() + static_cast<std::size_t>(i) * width;
    mfcc_t*** computed = feat_array_alloc(features_, frames);
    int32 n = frames;
    // Both flags are TRUE because the utterance is passed whole: it starts and ends in this one
    // call, so the frames at its edges are completed without waiting for neighbours.
    const int32 made = feat_s2mfc2feat_live(features_, cepstrumRows.data(), &n, TRUE, TRUE, computed);
    out.reserve(static_cast<std::size_t>(made) * static_cast<std::size_t>(frameLength_));
    // Flattens frame by frame, and within a frame stream by stream, into the layout that
    // frameLength_ measures.
    for (int32 i = 0; i < made; ++i) {
        for (int32 s = 0; s < feat_dimension1(features_); ++s) {
            const mfcc_t* values = computed[i][s];
            out.insert(out.end(), values, values + feat_dimension2(features_, s));
        }
    }
    feat_array_free(computed);
    return out;
}

}  // namespace vantorel::linux_platform
