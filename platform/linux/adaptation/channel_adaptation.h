// Adapting the acoustic model to a live task's input source: its channel (a
// headset's narrow band, a laptop's colouring) more than its speaker. From
// the source's ended utterances and the recognizer's words for them, a thread
// of its own, at low priority, computes the features the decoder saw
// (utterance_features.h), aligns the words to the model's states
// (state_alignment.h), gathers the statistics of one global transform of the
// means and solves it (mean_transform.h). The decoder takes the transform,
// between utterances, only while it scores better than none on the source's
// recent speech that it was not estimated from (adaptation_guard.h), and
// drops it when it stops helping. What was learnt is kept for the next
// dictation on the source (channel_adaptation_file.h), which then starts
// adapted; a source whose format changed starts from nothing.
//
// Threads: the calls are the decoding task's worker's, and return at once
// (the start reads the saved state, a small file); the learning runs on a
// detached thread that ends soon after the object is destroyed and touches
// nothing outside its own state. The worker writes the file, so that it is
// saved before a task's last result as the front-end state is.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/adaptation/adaptation_guard.h"
#include "platform/linux/adaptation/channel_adaptation_file.h"
#include "platform/linux/adaptation/front_end_state.h"

namespace vantorel::linux_platform {

struct ChannelAdaptationSettings {
    ChannelAdaptationSettings(std::filesystem::path acousticModel, ChannelAdaptationFile file)
        : acousticModel(std::move(acousticModel)), file(std::move(file)) {}

    std::filesystem::path acousticModel;  // the model's folder (mdef, means, ...)
    ChannelAdaptationFile file;
    GuardSettings guard;
    // The prior that pulls a transform towards none, in frames of speech.
    double priorFrames = 100;
    // Statistics enough to estimate a transform that is scored on the next
    // utterances (not yet taken: the guard's least statistics say when).
    double leastEstimateFrames = 300;
    // The statistics kept weigh at most this much speech: older speech fades.
    double mostStatisticsFrames = 6000;
    // A transform in use is replaced by a newer estimate once this much more
    // speech has been added.
    double renewFrames = 500;
    // When the decoder takes a transform, the statistics gathered so far
    // weigh this much: they come from words recognized without it, and the
    // words recognized with it are far better ones to learn from.
    double weightBeforeTaking = 0.3;
    // Utterances waiting to be learnt from, at most (16 kHz samples): a
    // thread starved by a busy machine skips what does not fit.
    std::size_t mostWaitingSamples = 16000 * 60;
};

// One ended utterance, as the decoder heard it.
struct HeardUtterance {
    std::vector<std::int16_t> audio;  // 16 kHz, from the utterance's start to its end
    FrontEndState frontEndAtStart;    // the decoder's cepstral state when it began
    // The recognizer's words, each as the dictionary's phones of the
    // pronunciation it chose ("HH AH L OW"); fillers as their filler phone.
    std::vector<std::string> pronunciations;
};

class ChannelAdaptation {
public:
    // Longer utterances are not learnt from: their words cannot be aligned
    // within bounded memory.
    static constexpr std::size_t kMostUtteranceSamples = 16000 * 30;

    // Worker thread. Reads the source's saved state (ignored unless it was
    // learnt in the same `format` for a decoder with `decoderStreams`) and
    // starts the learning thread.
    static std::unique_ptr<ChannelAdaptation> start(ChannelAdaptationSettings settings, SourceFormat format,
                                                     std::vector<int> decoderStreams);
    ~ChannelAdaptation();
    ChannelAdaptation(const ChannelAdaptation&) = delete;
    ChannelAdaptation& operator=(const ChannelAdaptation&) = delete;

    // The transform the decoder takes before its first utterance (engine
    // text): the saved one, when the guard had it in use. None: the model's
    // own means.
    const std::optional<std::string>& initialTransform() const { return initialTransform_; }

    // Worker thread, after an utterance's words are final. Returns at once.
    void heard(HeardUtterance utterance);

    // What the decoder's means should be. A value: take that transform
    // (engine text); none inside: the model's own means.
    struct Change {
        std::optional<std::string> transform;
    };

    // Worker thread, between utterances: the change the decoder should
    // make, when there was one since the last call.
    std::optional<Change> takeChange();

    // Worker thread, before an utterance is heard a second time: the means
    // to hear it with, when what its first pass's words teach would change
    // the decoder's. Nothing is learnt from it (the words of the second
    // hearing are, through `heard`). Waits for the learner at most `most`;
    // none then, and the decoder hears it again as it is.
    std::optional<Change> tryOut(HeardUtterance utterance, std::chrono::milliseconds most);

    // Worker thread: the state to save (the file's text), when there is a
    // newer one than the last call returned.
    std::optional<std::string> takeStateToSave();

    // Worker thread: saves the newest state, when there is one.
    void save();

    // Worker thread, at the end of the audio: waits until the utterances
    // heard so far have been learnt from, at most `most`, so that the last
    // ones are not lost with the process (learning one takes some
    // hundredths of a second).
    void finishLearning(std::chrono::milliseconds most);

    class Learner;

private:
    struct Shared;
    explicit ChannelAdaptation(std::shared_ptr<Shared> shared, ChannelAdaptationFile file,
                               std::optional<std::string> initialTransform)
        : shared_(std::move(shared)), file_(std::move(file)), initialTransform_(std::move(initialTransform)) {}

    std::shared_ptr<Shared> shared_;
    ChannelAdaptationFile file_;
    std::optional<std::string> initialTransform_;
};

}  // namespace vantorel::linux_platform
