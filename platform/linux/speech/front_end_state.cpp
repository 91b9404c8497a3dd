/*
 * Copies the running cepstral mean, its sum and the frame count out of a decoder's feature
 * extractor and writes them back into a decoder, both through the same cmn structure. A decoder
 * without that structure yields an empty state and ignores a restore.
 */
#include "platform/linux/speech/front_end_state.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <type_traits>

namespace vantorel::linux_platform {

static_assert(std::is_same_v<mfcc_t, float>, "the saved cepstral state is float");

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
    cmn_t* cmn = ps_get_feat(decoder)->cmn_struct;
    if (!cmn || state.empty()) return;
    const auto length = static_cast<std::size_t>(cmn->veclen);
    // Both lengths are checked before the first write, so a mismatch changes nothing and the
    // copies stay inside the decoder's arrays.
    if (state.mean.size() != length || state.sum.size() != length) return;
    std::copy(state.mean.begin(), state.mean.end(), cmn->cmn_mean);
    std::copy(state.sum.begin(), state.sum.end(), cmn->sum);
    cmn->nframe = state.frames;
}

}  // namespace vantorel::linux_platform
