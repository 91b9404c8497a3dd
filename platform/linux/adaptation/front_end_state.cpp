/*
 * Carries the decoder's cepstral normalization (mean, running sum and frame count) out of the
 * engine and back, and primes it from audio before decoding. The three values belong together, as
 * the engine derives its next mean from the sum and the count. Priming runs the audio through the
 * decoder's own front end block by block, gathers the sum, then updates the mean.
 */
#include "platform/linux/adaptation/front_end_state.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <type_traits>

namespace vantorel::linux_platform {

// A fixed-point build of sphinxbase has an integer here, whose scaled values would not fit a saved
// float state.
static_assert(std::is_same_v<mfcc_t, float>, "the saved cepstral state is float");

namespace {
constexpr int32 kPrimedMeanFrames = 300;
}

FrontEndState FrontEndState::withCurrentMean() const {
    FrontEndState state = *this;
    // Without frames there is nothing to average, and the mean in use stands. Otherwise a sum of
    // 600 over 300 frames gives 2.0.
    if (frames <= 0) return state;
    for (std::size_t i = 0; i < state.mean.size() && i < sum.size(); ++i) state.mean[i] = sum[i] / static_cast<float>(frames);
    return state;
}

FrontEndState FrontEndState::withoutHistory() const {
    FrontEndState state = *this;
    std::fill(state.sum.begin(), state.sum.end(), 0.0f);
    state.frames = 0;
    return state;
}

FrontEndState frontEndStateOf(ps_decoder_s* decoder) {
    FrontEndState state;
    const cmn_t* cmn = ps_get_feat(decoder)->cmn_struct;
    if (!cmn) return state;
    state.mean.assign(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen);
    state.sum.assign(cmn->sum, cmn->sum + cmn->veclen);
    state.frames = cmn->nframe;
    return state;
}

void restoreFrontEndState(ps_decoder_s* decoder, const FrontEndState& state) {
    restoreNormalization(ps_get_feat(decoder), state);
}

void restoreNormalization(feat_s* features, const FrontEndState& state) {
    cmn_t* cmn = features->cmn_struct;
    if (!cmn || state.empty()) return;
    const auto length = static_cast<std::size_t>(cmn->veclen);
    // Both lengths are checked before the first copy: the engine's arrays hold `veclen` values,
    // and a half restored state would pair a mean with another sum.
    if (state.mean.size() != length || state.sum.size() != length) return;
    std::copy(state.mean.begin(), state.mean.end(), cmn->cmn_mean);
    std::copy(state.sum.begin(), state.sum.end(), cmn->sum);
    cmn->nframe = state.frames;
}

void forEachCepstraBlock(fe_s* fe, const std::int16_t* samples, std::size_t count,
                         const std::function<void(float** rows, int frames)>& take) {
    const auto width = static_cast<std::size_t>(fe_get_output_size(fe));
    constexpr int kFrames = 256;
    std::vector<mfcc_t> cepstra(kFrames * width);
    std::vector<mfcc_t*> rows(kFrames);
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = cepstra.data() + i * width;

    fe_start_utt(fe);
    const std::int16_t* cursor = samples;
    std::size_t left = count;
    while (left > 0) {
        const std::size_t before = left;
        // Room on the way in, frames written on the way out, hence set anew each round. The rows
        // are reused too, so `take` must be done with them when it returns.
        int32 frames = kFrames;
        if (fe_process_frames(fe, &cursor, &left, rows.data(), &frames, nullptr) < 0) break;
        if (frames > 0) take(rows.data(), frames);
        // No samples consumed and no frames given: another round would do the same forever.
        if (left == before && frames == 0) break;
    }
    int32 last = 0;
    fe_end_utt(fe, rows[0], &last);
    if (last > 0) take(rows.data(), last);
}

void primeFrontEnd(ps_decoder_s* decoder, const std::int16_t* samples, std::size_t count) {
    cmn_t* cmn = ps_get_feat(decoder)->cmn_struct;
    // The front end hands out only the frames its voice-activity detection
    // keeps, the same the decoder's normalization would see.
    forEachCepstraBlock(ps_get_fe(decoder), samples, count, [cmn](mfcc_t** rows, int frames) {
        if (cmn) cmn_live(cmn, rows, FALSE, frames);
    });
    if (!cmn) return;
    cmn_live_update(cmn);
    // The same frames pass the normalization again when they are decoded:
    // the primed mean weighs as a few seconds of speech, so that the running
    // mean still follows the recording as it goes on.
    if (cmn->nframe > kPrimedMeanFrames) {
        // The sum shrinks with the count, so the mean stays. For a mean of 2.0 over 500 frames the
        // sum goes from 1000 to 600; 100 new frames averaging 6.0 then move it to 3.0 instead of
        // 2.67.
        for (int32 i = 0; i < cmn->veclen; ++i) cmn->sum[i] = cmn->cmn_mean[i] * kPrimedMeanFrames;
        cmn->nframe = kPrimedMeanFrames;
    }
}

}  // namespace vantorel::linux_platform
