// The acoustic model as the adaptation needs it, read from the model's own
// files: the phone set and its triphones (mdef, in the binary form the
// Debian model ships), the senone sequence and transition matrix of each
// phone, the Gaussian codebooks (means, variances) and the senones' mixture
// weights (sendump, quantized). The decoder keeps all of this to itself, so
// that aligning the recognizer's words to the model's states means reading
// the files a second time.
//
// Only the model kind the decoder loads is read: tied mixtures with one
// codebook per base phone (the mdef's senone-to-phone map), a fixed number
// of emitting states per phone, little-endian files. Anything else, or a file
// that is cut short or inconsistent, makes `load` return none.
//
// Immutable once loaded: any thread may read it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::linux_platform {

enum class WordPosition : std::uint8_t { internal = 0, begin = 1, end = 2, single = 3 };

class AcousticModel {
public:
    // The model in `folder` (mdef, means, variances, sendump,
    // transition_matrices); none when it cannot be read or is not of the
    // kind above.
    static std::shared_ptr<const AcousticModel> load(const std::filesystem::path& folder);

    int streams() const { return static_cast<int>(streamLengths_.size()); }
    int streamLength(int stream) const { return streamLengths_[static_cast<std::size_t>(stream)]; }
    int streamOffset(int stream) const { return streamOffsets_[static_cast<std::size_t>(stream)]; }
    int featureLength() const { return featureLength_; }
    int densities() const { return densities_; }
    int codebooks() const { return codebooks_; }
    int senones() const { return senones_; }
    int emittingStates() const { return emittingStates_; }

    // Base phones by name ("AH", "SIL", "+NSN+").
    std::optional<int> basePhone(std::string_view name) const;
    int silencePhone() const { return silence_; }
    bool isFiller(int basePhone) const { return fillers_[static_cast<std::size_t>(basePhone)]; }

    // The phone the decoder takes for `base` between `left` and `right` at
    // `position` in a word, backing off as it does when that triphone is
    // not in the model (other positions, silence for filler contexts, then
    // the base phone).
    int phone(int base, int left, int right, WordPosition position) const;

    // The phone's senone for each emitting state, and its transition matrix:
    // natural logarithms of the probabilities from each emitting state to
    // each state (the last one is the exit), -infinity where there is no arc.
    int senone(int phone, int state) const;
    const float* logTransitions(int phone) const;

    int codebookOf(int senone) const { return senoneCodebook_[static_cast<std::size_t>(senone)]; }

    // Density `density` of `stream` in `codebook`: its mean, the reciprocal of
    // twice its (floored) variance per dimension, and the log of its
    // normalizing constant.
    const float* mean(int codebook, int stream, int density) const {
        return means_.data() + gaussianOffset(codebook, stream, density);
    }
    const float* halfPrecision(int codebook, int stream, int density) const {
        return halfPrecisions_.data() + gaussianOffset(codebook, stream, density);
    }
    float logNormalizer(int codebook, int stream, int density) const {
        return logNormalizers_[static_cast<std::size_t>((codebook * streams() + stream) * densities_ + density)];
    }
    // All means, codebook by codebook, stream by stream, density by density.
    const std::vector<float>& means() const { return means_; }
    std::size_t gaussianOffset(int codebook, int stream, int density) const {
        return static_cast<std::size_t>(codebook) * static_cast<std::size_t>(featureLength_ * densities_) +
               static_cast<std::size_t>(streamOffset(stream) * densities_ + density * streamLength(stream));
    }

    // The weights of `senone`'s mixture for `stream`, one level per density:
    // the weight is `weightOfLevel(level)`.
    const std::uint8_t* mixtureLevels(int senone, int stream) const {
        return mixtureLevels_.data() +
               (static_cast<std::size_t>(senone) * static_cast<std::size_t>(streams()) + static_cast<std::size_t>(stream)) *
                   static_cast<std::size_t>(densities_);
    }
    float weightOfLevel(std::uint8_t level) const { return weightOfLevel_[level]; }

private:
    struct Phone {
        std::int32_t sequence;  // senone sequence
        std::int32_t matrix;    // transition matrix
        std::uint8_t attributes[4];
    };
    struct TreeNode {
        std::int16_t context;
        std::int16_t children;
        std::int32_t target;  // a phone at a leaf, else the first child
    };

    AcousticModel() = default;
    bool readDefinition(const std::filesystem::path& file);
    bool readGaussians(const std::filesystem::path& meansFile, const std::filesystem::path& variancesFile);
    bool readMixtureWeights(const std::filesystem::path& file);
    bool readTransitions(const std::filesystem::path& file);
    int exactPhone(int base, int left, int right, int position) const;

    std::vector<std::string> baseNames_;
    std::vector<bool> fillers_;
    int silence_ = -1;
    std::vector<TreeNode> tree_;
    std::vector<Phone> phones_;
    std::vector<std::uint16_t> sequences_;
    int emittingStates_ = 0;
    int senones_ = 0;
    std::vector<int> senoneCodebook_;

    std::vector<int> streamLengths_;
    std::vector<int> streamOffsets_;
    int featureLength_ = 0;
    int densities_ = 0;
    int codebooks_ = 0;
    std::vector<float> means_;
    std::vector<float> halfPrecisions_;
    std::vector<float> logNormalizers_;

    std::vector<std::uint8_t> mixtureLevels_;  // senone by senone, stream by stream
    float weightOfLevel_[256] = {};

    int matrices_ = 0;
    std::vector<float> logTransitions_;  // matrices × emitting states × (emitting states + 1)
};

}  // namespace vantorel::linux_platform
