// The features a live decoder computes from its audio, computed again away
// from it: a front end and a feature module of its own, configured as the
// decoder's (the engine's defaults with the model's feat.params), fed the
// same utterances in the same order, so that its noise estimate and voice
// activity detection follow the decoder's, and normalized with the cepstral
// mean the decoder had when each utterance began.
//
// One object per stream of utterances; not shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/linux/adaptation/front_end_state.h"

struct cmd_ln_s;
struct fe_s;
struct feat_s;

namespace vantorel::linux_platform {

class UtteranceFeatures {
public:
    // For the model in `acousticModel` (its folder); none when the
    // configuration or the front end cannot be made.
    static std::unique_ptr<UtteranceFeatures> make(const std::filesystem::path& acousticModel);
    ~UtteranceFeatures();
    UtteranceFeatures(const UtteranceFeatures&) = delete;
    UtteranceFeatures& operator=(const UtteranceFeatures&) = delete;

    // Values per frame (all streams one after the other).
    int frameLength() const { return frameLength_; }

    // One utterance of 16 kHz audio, as the decoder took it between starting
    // and ending it, with the cepstral state it had at its start. Returns its
    // frames, `frameLength()` values each; the frames the voice activity
    // detection leaves out are left out here too.
    std::vector<float> compute(const std::int16_t* samples, std::size_t count, const FrontEndState& atStart);

private:
    UtteranceFeatures() = default;

    cmd_ln_s* config_ = nullptr;
    fe_s* frontEnd_ = nullptr;
    feat_s* features_ = nullptr;
    int cepstra_ = 0;
    int frameLength_ = 0;
};

}  // namespace vantorel::linux_platform
