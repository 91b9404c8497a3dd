// One global linear transform of the acoustic model's means (MLLR: maximum
// likelihood linear regression), per feature stream: mean' = A mean + b.
// Its statistics are gathered from aligned speech (state_alignment.h) and
// solved row by row, with a prior that pulls thin statistics towards no
// change at all.
//
// Value types and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/linux/adaptation/acoustic_model.h"
#include "platform/linux/adaptation/state_alignment.h"

namespace vantorel::linux_platform {

struct MeanTransform {
    // Per stream: A row by row, then b.
    std::vector<std::vector<double>> matrices;
    std::vector<std::vector<double>> biases;

    static MeanTransform identity(const AcousticModel& model);
    bool fits(const AcousticModel& model) const;

    // The model's means transformed, laid out as `model.means()`.
    std::vector<float> apply(const AcousticModel& model) const;

    // The text the engine reads as a transform file (one class; every
    // variance scale 1), in the C locale's number format.
    std::string engineText() const;
};

// The sufficient statistics of the transform, for stream s and its row i:
// G = sum over frames and densities of gamma / var_i * x x' and
// k = sum of gamma * o_i / var_i * x, where x is the density's mean with a 1
// after it, gamma its posterior and o the frame.
class MllrStatistics {
public:
    MllrStatistics() = default;
    explicit MllrStatistics(const AcousticModel& model);

    bool empty() const { return frames_ <= 0; }
    double frames() const { return frames_; }
    bool fits(const AcousticModel& model) const;

    // Adds the frames of one aligned utterance: each frame's senone's
    // densities weighed by their posteriors under `scoringMeans` (the means
    // the alignment was made with), against the model's own means.
    void add(const AcousticModel& model, const std::vector<float>& scoringMeans, const float* features,
             const StateAlignment& alignment);

    void add(const MllrStatistics& other);

    // Weighs everything gathered by `factor` (0 to 1): older speech counts
    // less, and the statistics stay bounded.
    void scale(double factor);

    // The transform that best explains the statistics, each row pulled
    // towards the identity as if by `priorFrames` frames of speech that fit
    // the model as it is. A row that cannot be solved stays the identity's.
    MeanTransform solve(const AcousticModel& model, double priorFrames) const;

    // For saving: every value, stream by stream and row by row (G's upper
    // triangle, then k), and back.
    std::vector<double> values() const;
    static std::optional<MllrStatistics> fromValues(const AcousticModel& model, double frames,
                                                    const std::vector<double>& values);
    static std::size_t valueCount(const AcousticModel& model);

private:
    struct Row {
        std::vector<double> g;  // (n+1) x (n+1), full
        std::vector<double> k;  // n+1
    };
    std::vector<std::vector<Row>> rows_;  // per stream, per dimension
    double frames_ = 0;
};

}  // namespace vantorel::linux_platform
