/*
 * Turns the utterances of one source into statistics, a transform of the model's means, and word
 * of when the decoder should change its own means. In `learn` an utterance is scored against the
 * estimate made before it and only then added to the statistics, from which the next estimate is
 * solved. `trial` takes the same path and puts the learning back; `state` yields what the
 * constructor needs to go on later. Statistics, guard and estimate carry over between calls, so
 * the order of utterances matters.
 */
#include "platform/linux/adaptation/channel_learner.h"

#include <map>
#include <mutex>
#include <sstream>

namespace vantorel::linux_platform {
namespace {

// Shorter utterances tell too little; longer ones are not aligned (the
// search's memory grows with frames times states).
constexpr int kLeastUtteranceFrames = 30;
// At 160 samples a frame, 480000 samples make 3000 frames.
constexpr int kMostUtteranceFrames = static_cast<int>(ChannelAdaptation::kMostUtteranceSamples / 160);

}  // namespace

std::shared_ptr<const AcousticModel> sharedAcousticModel(const std::filesystem::path& folder) {
    static std::mutex lock;
    // Leaked on purpose, as the decoders are: learners on detached threads
    // may use a model up to the process's quick exit.
    static auto* models = new std::map<std::filesystem::path, std::shared_ptr<const AcousticModel>>();
    // Held while loading too, so that two learners asking for one folder at once read it once. A
    // failed load leaves a null entry, and the next call tries again.
    std::lock_guard guard(lock);
    auto& model = (*models)[folder];
    if (!model) model = AcousticModel::load(folder);
    return model;
}

ChannelLearner::ChannelLearner(std::shared_ptr<const AcousticModel> model, std::unique_ptr<UtteranceFeatures> features,
                               const ChannelAdaptationSettings& settings, SourceFormat format,
                               const std::optional<ChannelAdaptationState>& saved)
    : model_(std::move(model)), features_(std::move(features)), settings_(settings), format_(format),
      statistics_(*model_) {
    std::vector<int> streams;
    for (int f = 0; f < model_->streams(); ++f) streams.push_back(model_->streamLength(f));
    // A mismatch here or below returns before the first assignment: the saved state is taken
    // whole, or the learner starts with empty statistics and no estimate.
    if (!saved || saved->format != format_ || saved->streamLengths != streams) return;
    auto statistics = MllrStatistics::fromValues(*model_, saved->statisticsFrames, saved->statistics);
    if (!statistics || !saved->transform.fits(*model_)) return;
    statistics_ = std::move(*statistics);
    guard_ = saved->guard;
    // The saved estimate, not one solved again: the decoder took that one.
    if (statistics_.frames() >= settings_.leastEstimateFrames) setEstimate(saved->transform);
}

void ChannelLearner::setEstimate(std::optional<MeanTransform> transform) {
    estimate_ = std::move(transform);
    // The estimate and its means are set together, since `learn` aligns with the means whenever
    // there is an estimate.
    estimateMeans_ = estimate_ ? estimate_->apply(*model_) : std::vector<float>{};
}

std::optional<std::vector<Pronunciation>> ChannelLearner::pronunciationsOf(const HeardUtterance& utterance) const {
    std::vector<Pronunciation> words;
    for (const auto& text : utterance.pronunciations) {
        std::istringstream phones(text);
        Pronunciation word;
        for (std::string name; phones >> name;) {
            const auto phone = model_->basePhone(name);
            // One phone the model lacks rejects the whole utterance: aligning the rest would put
            // the missing word's frames on its neighbours. A text without phones is merely
            // skipped.
            if (!phone) return std::nullopt;
            word.push_back(*phone);
        }
        if (!word.empty()) words.push_back(std::move(word));
    }
    if (words.empty()) return std::nullopt;
    return words;
}

ChannelLearner::Outcome ChannelLearner::learn(const HeardUtterance& utterance) {
    Outcome outcome;
    // Every utterance goes through the front end, so that its noise estimate
    // and voice activity detection follow the decoder's.
    const auto features =
        features_->compute(utterance.audio.data(), utterance.audio.size(), utterance.frontEndAtStart);
    const int frames = static_cast<int>(features.size() / static_cast<std::size_t>(model_->featureLength()));
    const auto words = pronunciationsOf(utterance);
    if (!words || frames < kLeastUtteranceFrames || frames > kMostUtteranceFrames) return outcome;
    const auto plain = alignWords(*model_, *words, model_->means(), features.data(), frames);
    if (!plain) return outcome;

    const StateAlignment* best = &*plain;
    const std::vector<float>* bestMeans = &model_->means();
    std::optional<StateAlignment> adapted;
    if (estimate_) {
        adapted = alignWords(*model_, *words, estimateMeans_, features.data(), frames);
        if (adapted) {
            // The gain per frame, so that long and short utterances compare: log likelihoods of
            // -9000 plain and -8700 adapted over 300 frames score 1.0. The score is held out
            // because this utterance enters the statistics further down.
            outcome.score = HeldOutScore{static_cast<double>(frames),
                                         (adapted->logLikelihood - plain->logLikelihood) / frames};
            outcome.verdict = judgeHeldOut(guard_, *outcome.score, statistics_.frames(), settings_.guard);
            if (adapted->logLikelihood > plain->logLikelihood) {
                best = &*adapted;
                bestMeans = &estimateMeans_;
            }
        }
    }
    if (outcome.verdict == GuardVerdict::startOver) {
        // Learnt on another channel: what this utterance says starts afresh.
        statistics_ = MllrStatistics(*model_);
        // The adapted alignment may have won above, but its means come from the statistics just
        // discarded.
        best = &*plain;
        bestMeans = &model_->means();
    }
    statistics_.add(*model_, *bestMeans, features.data(), *best);
    // With a bound of 6000, a count of 6200 is scaled by 6000 / 6200, about 0.97. Old and new
    // speech shrink alike, so older speech weighs less with each further utterance.
    if (statistics_.frames() > settings_.mostStatisticsFrames)
        statistics_.scale(settings_.mostStatisticsFrames / statistics_.frames());
    framesSinceRenewal_ += frames;
    // Solved after the means above are no longer needed.
    if (statistics_.frames() >= settings_.leastEstimateFrames) {
        // Solved again after each utterance added, whether or not the decoder takes it: the next
        // utterance is scored against this one.
        setEstimate(statistics_.solve(*model_, settings_.priorFrames));
    } else {
        setEstimate(std::nullopt);
    }

    switch (outcome.verdict) {
        case GuardVerdict::take:
            if (!estimate_) break;
            // The text is of the estimate just solved, this utterance included, not of the one
            // that earned the verdict. The scaling below leaves it as it is and weighs only on
            // later solutions.
            outcome.change = ChannelAdaptation::Change{estimate_->engineText()};
            framesSinceRenewal_ = 0;
            statistics_.scale(settings_.weightBeforeTaking);
            break;
        case GuardVerdict::drop:
        // A change with no transform inside sends the decoder back to the model's own means; no
        // change at all would leave it as it is.
        case GuardVerdict::startOver: outcome.change = ChannelAdaptation::Change{}; break;
        case GuardVerdict::unchanged:
            // With 500 frames to renew, utterances of 200 frames bring a newer estimate at the
            // third, when the count is 600.
            if (guard_.inUse && estimate_ && framesSinceRenewal_ >= settings_.renewFrames) {
                outcome.change = ChannelAdaptation::Change{estimate_->engineText()};
                framesSinceRenewal_ = 0;
            }
            break;
    }
    return outcome;
}

std::optional<ChannelAdaptation::Change> ChannelLearner::trial(const HeardUtterance& utterance) {
    // Only an estimate from before the utterance can be judged on it, or
    // renewed.
    if (!estimate_) return std::nullopt;
    // `learn` works on the members themselves, so the five it changes are set aside and put back.
    // Another member that `learn` comes to write needs the same, or a trial would leave traces in
    // it.
    auto statistics = statistics_;
    const GuardState guard = guard_;
    auto estimate = estimate_;
    auto estimateMeans = estimateMeans_;
    const double framesSinceRenewal = framesSinceRenewal_;
    auto change = learn(utterance).change;
    statistics_ = std::move(statistics);
    guard_ = guard;
    estimate_ = std::move(estimate);
    estimateMeans_ = std::move(estimateMeans);
    framesSinceRenewal_ = framesSinceRenewal;
    return change;
}

ChannelAdaptationState ChannelLearner::state() const {
    ChannelAdaptationState state;
    state.format = format_;
    for (int f = 0; f < model_->streams(); ++f) state.streamLengths.push_back(model_->streamLength(f));
    state.guard = guard_;
    // With no estimate the identity keeps the saved transform in the model's shape. While the
    // statistics are below the least for an estimate, the constructor does not take it for one.
    state.transform = estimate_ ? *estimate_ : MeanTransform::identity(*model_);
    state.statisticsFrames = statistics_.frames();
    state.statistics = statistics_.values();
    return state;
}

}  // namespace vantorel::linux_platform
