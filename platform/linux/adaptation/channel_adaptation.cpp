#include "platform/linux/adaptation/channel_adaptation.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/linux/adaptation/channel_learner.h"

namespace vantorel::linux_platform {

struct ChannelAdaptation::Shared {
    Shared(ChannelAdaptationSettings settings, SourceFormat format, std::optional<ChannelAdaptationState> saved)
        : settings(std::move(settings)), format(format), saved(std::move(saved)) {}

    // Set before the learner's thread starts, never changed.
    const ChannelAdaptationSettings settings;
    const SourceFormat format;
    std::optional<ChannelAdaptationState> saved;  // the learner's thread only, once

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable learnt;             // nothing waiting or being learnt
    bool stopping = false;                      // guarded by mutex
    bool learning = false;                      // guarded by mutex: an utterance is being learnt from
    bool gone = false;                          // guarded by mutex: the learning thread gave up
    struct Waiting {
        HeardUtterance utterance;
        std::uint64_t trial = 0;  // tried out, not learnt from: the number it was asked as
    };
    std::deque<Waiting> waiting;                // guarded by mutex
    std::size_t waitingSamples = 0;             // guarded by mutex
    std::optional<Change> change;               // guarded by mutex
    std::uint64_t trialsAsked = 0;              // guarded by mutex
    std::uint64_t trialAnswered = 0;            // guarded by mutex: the newest trial's number, once answered
    std::optional<Change> trialAnswer;          // guarded by mutex
    std::optional<std::string> stateToSave;     // guarded by mutex
};

namespace {

// The learning gives way to the decoder and the capture: on a busy core it
// gets a tenth of a normal thread's share. Not the idle policy, which gives
// it a core only when nothing else wants one: when the process ended while
// such a thread was learning on a busy machine, that thread was the last to
// go and unmapped the process's memory at idle priority, and the host saw
// the exit up to 11 s after SIGTERM (two CPU hogs on two cores; at nice 10,
// within 0.12 s).
constexpr int kLearnerNice = 10;

void lowerPriority() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), kLearnerNice);
}

}  // namespace

class ChannelAdaptation::Learner {
public:
    explicit Learner(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    void run() {
        lowerPriority();
        const auto& settings = shared_->settings;
        auto model = sharedAcousticModel(settings.acousticModel);
        auto features = model ? UtteranceFeatures::make(settings.acousticModel) : nullptr;
        if (!model || !features) {
            // Nothing is learnt; the decoder goes on as it is.
            std::lock_guard lock(shared_->mutex);
            shared_->gone = true;
            shared_->learnt.notify_all();
            return;
        }
        ChannelLearner learner(std::move(model), std::move(features), settings, shared_->format, shared_->saved);
        shared_->saved.reset();
        for (;;) {
            Shared::Waiting next;
            {
                std::unique_lock lock(shared_->mutex);
                shared_->wake.wait(lock, [&] { return shared_->stopping || !shared_->waiting.empty(); });
                if (shared_->stopping) return;
                next = std::move(shared_->waiting.front());
                shared_->waiting.pop_front();
                shared_->waitingSamples -= next.utterance.audio.size();
                shared_->learning = true;
            }
            if (next.trial) {
                answerTrial(next.trial, learner.trial(next.utterance));
                continue;
            }
            const auto outcome = learner.learn(next.utterance);
            auto encoded = encodeChannelAdaptation(learner.state());
            std::lock_guard lock(shared_->mutex);
            if (outcome.change) shared_->change = outcome.change;
            shared_->stateToSave = std::move(encoded);
            shared_->learning = false;
            if (shared_->waiting.empty()) shared_->learnt.notify_all();
        }
    }

private:
    void answerTrial(std::uint64_t trial, std::optional<Change> answer) {
        std::lock_guard lock(shared_->mutex);
        shared_->trialAnswered = trial;
        shared_->trialAnswer = std::move(answer);
        shared_->learning = false;
        shared_->learnt.notify_all();
    }

    std::shared_ptr<Shared> shared_;
};

std::unique_ptr<ChannelAdaptation> ChannelAdaptation::start(ChannelAdaptationSettings settings, SourceFormat format,
                                                            std::vector<int> decoderStreams) {
    auto saved = settings.file.load();
    if (saved && (saved->format != format || saved->streamLengths != decoderStreams)) saved.reset();
    std::optional<std::string> initial;
    if (saved && saved->guard.inUse) initial = saved->transform.engineText();
    auto file = settings.file;
    auto shared = std::make_shared<Shared>(std::move(settings), format, std::move(saved));
    // Detached: it holds its own state and ends on its own once stopped; the
    // process may exit while it runs.
    std::thread([learner = std::make_shared<Learner>(shared)] { learner->run(); }).detach();
    return std::unique_ptr<ChannelAdaptation>(new ChannelAdaptation(std::move(shared), std::move(file), std::move(initial)));
}

ChannelAdaptation::~ChannelAdaptation() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
        shared_->waiting.clear();
    }
    shared_->wake.notify_one();
}

void ChannelAdaptation::heard(HeardUtterance utterance) {
    {
        std::lock_guard lock(shared_->mutex);
        // On a machine too busy to leave the learning any time, utterances
        // are skipped until it has caught up.
        if (shared_->waitingSamples + utterance.audio.size() > shared_->settings.mostWaitingSamples) return;
        shared_->waitingSamples += utterance.audio.size();
        shared_->waiting.push_back({std::move(utterance), 0});
    }
    shared_->wake.notify_one();
}

std::optional<ChannelAdaptation::Change> ChannelAdaptation::tryOut(HeardUtterance utterance,
                                                                   std::chrono::milliseconds most) {
    std::unique_lock lock(shared_->mutex);
    // A learner still busy with earlier utterances would not answer in time.
    if (shared_->gone || !shared_->waiting.empty()) return std::nullopt;
    const std::uint64_t trial = ++shared_->trialsAsked;
    shared_->waitingSamples += utterance.audio.size();
    shared_->waiting.push_back({std::move(utterance), trial});
    shared_->wake.notify_one();
    const bool answered =
        shared_->learnt.wait_for(lock, most, [&] { return shared_->gone || shared_->trialAnswered == trial; });
    if (answered && shared_->trialAnswered == trial) return std::move(shared_->trialAnswer);
    // Too late to be of use: not tried out at all when it has not begun.
    auto& waiting = shared_->waiting;
    const auto unanswered = std::find_if(waiting.begin(), waiting.end(), [&](const auto& entry) { return entry.trial == trial; });
    if (unanswered != waiting.end()) {
        shared_->waitingSamples -= unanswered->utterance.audio.size();
        waiting.erase(unanswered);
    }
    return std::nullopt;
}

std::optional<ChannelAdaptation::Change> ChannelAdaptation::takeChange() {
    std::lock_guard lock(shared_->mutex);
    auto change = std::move(shared_->change);
    shared_->change.reset();
    return change;
}

std::optional<std::string> ChannelAdaptation::takeStateToSave() {
    std::lock_guard lock(shared_->mutex);
    auto state = std::move(shared_->stateToSave);
    shared_->stateToSave.reset();
    return state;
}

void ChannelAdaptation::finishLearning(std::chrono::milliseconds most) {
    std::unique_lock lock(shared_->mutex);
    shared_->learnt.wait_for(lock, most, [&] {
        return shared_->gone || (shared_->waiting.empty() && !shared_->learning);
    });
}

void ChannelAdaptation::save() {
    // A failed save costs only the next dictation's head start: not retried.
    if (auto state = takeStateToSave()) file_.save(*state);
}

}  // namespace vantorel::linux_platform
