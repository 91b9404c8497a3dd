// Forced alignment of an utterance's words to the acoustic model's states:
// each word's pronunciation becomes triphones (the model's own, as the
// decoder picks them at word edges), with silence allowed between words and
// at both ends; the Viterbi search over the phones' transition matrices,
// with the senones scored from the model's Gaussians and mixture weights,
// gives the senone of every frame and the path's log-likelihood.
//
// The means may be the model's or transformed ones, so that the same words
// can be scored with and without an adaptation. Pure functions over
// immutable inputs; any thread.
#pragma once

#include <optional>
#include <vector>

#include "platform/linux/adaptation/acoustic_model.h"

namespace vantorel::linux_platform {

// A word as base phones of the model (a filler word is one filler phone).
using Pronunciation = std::vector<int>;

struct StateAlignment {
    std::vector<int> senones;    // one per frame
    double logLikelihood = 0;    // of the best path, acoustic and transition scores
    int frames() const { return static_cast<int>(senones.size()); }
    double perFrame() const { return senones.empty() ? 0 : logLikelihood / static_cast<double>(senones.size()); }
};

// The best path of `words` through `frames` frames of `features` (each
// `model.featureLength()` values), scored with `means` (laid out as
// `model.means()`). None when the words cannot fill the frames (more states
// than frames) or no path survives.
std::optional<StateAlignment> alignWords(const AcousticModel& model, const std::vector<Pronunciation>& words,
                                         const std::vector<float>& means, const float* features, int frames);

// Senone scores frame by frame with a given set of means, each codebook's
// densities computed once per frame.
class SenoneScorer {
public:
    // Both are kept by reference and must outlive the scorer.
    SenoneScorer(const AcousticModel& model, const std::vector<float>& means);

    // The frame that the next calls score (`model.featureLength()` values);
    // `frame` must differ from the one before.
    void startFrame(int frame, const float* features);

    // The log-likelihood of the frame under `senone`.
    float score(int senone);

    // The same, and the share of each density in the senone's mixture per
    // stream (`model.streams()` rows of `model.densities()`).
    double posteriors(int senone, std::vector<float>& shares);

private:
    float* relativeOf(int codebook, int stream);
    void computeCodebook(int codebook);

    const AcousticModel& model_;
    const std::vector<float>& means_;
    int frame_ = -1;
    const float* features_ = nullptr;
    std::vector<int> codebookFrame_;
    std::vector<float> best_;
    std::vector<float> relative_;
    std::vector<int> senoneFrame_;
    std::vector<float> senoneScore_;
};

}  // namespace vantorel::linux_platform
