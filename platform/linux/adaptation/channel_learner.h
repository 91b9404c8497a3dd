// The learning of channel_adaptation.h, one utterance at a time, on the
// caller's thread: the features of the utterance as the decoder saw them,
// its words aligned with the model's means and with the current estimate
// (the held-out score the guard judges), the statistics of the better
// alignment added (bounded: older speech fades), the transform solved again.
//
// Not thread-safe: one thread at a time, in the order the utterances ended.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/adaptation/acoustic_model.h"
#include "platform/linux/adaptation/adaptation_guard.h"
#include "platform/linux/adaptation/channel_adaptation.h"
#include "platform/linux/adaptation/channel_adaptation_file.h"
#include "platform/linux/adaptation/mean_transform.h"
#include "platform/linux/adaptation/utterance_features.h"

namespace vantorel::linux_platform {

// The model of `folder`, loaded once per process and shared; none when it
// cannot be read. Any thread; the first call for a folder reads its files.
std::shared_ptr<const AcousticModel> sharedAcousticModel(const std::filesystem::path& folder);

class ChannelLearner {
public:
    // Continues from `saved` when it was learnt in `format` for this model's
    // streams; starts from nothing otherwise.
    ChannelLearner(std::shared_ptr<const AcousticModel> model, std::unique_ptr<UtteranceFeatures> features,
                   const ChannelAdaptationSettings& settings, SourceFormat format,
                   const std::optional<ChannelAdaptationState>& saved);

    struct Outcome {
        std::optional<ChannelAdaptation::Change> change;  // for the decoder, when its means should change
        std::optional<HeldOutScore> score;                // the utterance's, when it was scored
        GuardVerdict verdict = GuardVerdict::unchanged;
    };
    Outcome learn(const HeardUtterance& utterance);

    // What learning from `utterance` would change for the decoder, without
    // learning from it: the change for hearing that utterance again with
    // what it teaches. Nothing when no estimate could be taken or renewed
    // by it.
    std::optional<ChannelAdaptation::Change> trial(const HeardUtterance& utterance);

    // What to save now.
    ChannelAdaptationState state() const;

    bool inUse() const { return guard_.inUse; }
    const MllrStatistics& statistics() const { return statistics_; }
    const std::optional<MeanTransform>& estimate() const { return estimate_; }

private:
    std::optional<std::vector<Pronunciation>> pronunciationsOf(const HeardUtterance& utterance) const;
    void setEstimate(std::optional<MeanTransform> transform);

    std::shared_ptr<const AcousticModel> model_;
    std::unique_ptr<UtteranceFeatures> features_;
    const ChannelAdaptationSettings settings_;
    SourceFormat format_;
    MllrStatistics statistics_;
    GuardState guard_;
    std::optional<MeanTransform> estimate_;
    std::vector<float> estimateMeans_;
    double framesSinceRenewal_ = 0;
};

}  // namespace vantorel::linux_platform
