// What the decoder's front end learns about the channel while it listens:
// the running cepstral mean (CMN) that normalizes every frame. A decoder that
// starts from the state reached on earlier audio of the same channel does not
// have to adapt again from the model's defaults. Pure data and two functions
// that read and write a decoder the caller holds; any thread.
#pragma once

#include <vector>

struct ps_decoder_s;

namespace vantorel::linux_platform {

struct FrontEndState {
    std::vector<float> mean;  // the current cepstral mean, one value per coefficient
    std::vector<float> sum;   // the running sum behind it
    int frames = 0;           // frames in that sum

    bool empty() const { return mean.empty(); }
};

// The decoder's current state; empty when its features are not normalized
// on the fly.
FrontEndState frontEndStateOf(ps_decoder_s* decoder);

// Sets the decoder's state. A state of another length (another model) or an
// empty one leaves the decoder as it is.
void restoreFrontEndState(ps_decoder_s* decoder, const FrontEndState& state);

}  // namespace vantorel::linux_platform
