// What the decoder's front end learns about the channel while it listens:
// the running cepstral mean (CMN) that normalizes every frame. A decoder that
// starts from the state reached on earlier audio of the same channel does not
// have to adapt again from the model's defaults. Pure data and functions
// that read and write a decoder the caller holds; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct ps_decoder_s;
struct fe_s;
struct feat_s;

namespace vantorel::linux_platform {

struct FrontEndState {
    std::vector<float> mean;  // the current cepstral mean, one value per coefficient
    std::vector<float> sum;   // the running sum behind it
    int frames = 0;           // frames in that sum

    bool empty() const { return mean.empty(); }

    // The mean that ending the utterance would set: the running sum's.
    // Inside an utterance `mean` is still the one its start had.
    FrontEndState withCurrentMean() const;

    // The same mean with nothing behind it: the next frames the running sum
    // takes are all of it.
    FrontEndState withoutHistory() const;
};

// The decoder's current state; empty when its features are not normalized
// on the fly.
FrontEndState frontEndStateOf(ps_decoder_s* decoder);

// Sets the decoder's state. A state of another length (another model) or an
// empty one leaves the decoder as it is.
void restoreFrontEndState(ps_decoder_s* decoder, const FrontEndState& state);

// Sets the state of a feature computation's normalization, as
// restoreFrontEndState does a decoder's.
void restoreNormalization(feat_s* features, const FrontEndState& state);

// Runs `count` samples through the front end `fe` as one utterance: `take`
// gets the cepstra block by block (up to 256 rows of the front end's output
// size; only the frames its voice-activity detection keeps).
void forEachCepstraBlock(fe_s* fe, const std::int16_t* samples, std::size_t count,
                         const std::function<void(float** rows, int frames)>& take);

// Runs `count` samples of 16 kHz audio through the decoder's front end alone,
// without any search, so that decoding the same audio afterwards starts from
// what the front end learns on it: the noise and voice-activity estimates
// follow the audio, and the cepstral mean becomes the mean of its speech
// frames (weighing as a few seconds of speech in the running mean). Call between
// utterances; the next ps_start_utt keeps what was learned (only
// ps_start_stream resets the noise estimate). Costs the feature extraction
// of `count` samples, a small part of what decoding them costs.
void primeFrontEnd(ps_decoder_s* decoder, const std::int16_t* samples, std::size_t count);

}  // namespace vantorel::linux_platform
