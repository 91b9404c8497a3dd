/*
 * Hands each caller the one engine kept for its model files and thread count, loading it on a
 * detached thread at the first request. Callers that come before the load is over are queued under
 * the engine's mutex; later ones are answered at once from the stored result. Callbacks run with
 * that mutex released.
 */
#include "platform/linux/speech/shared_engine.h"

#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "platform/linux/loop/module_loader.h"
#include "platform/linux/speech/recognition_errors.h"

namespace vantorel::linux_platform {
namespace {

using LoadEngine = decltype(&vantorel_speech_engine_load);

}  // namespace

SharedSpeechEngine& SharedSpeechEngine::forSetup(const SpeechModelSetup& setup, int threadsPerDecode) {
    static std::mutex mutex;
    static auto* engines = new std::map<std::tuple<std::string, std::string, std::string, std::string, int>,
                                        SharedSpeechEngine*>;
    std::lock_guard lock(mutex);
    // A new key yields a null slot, filled while the lock is still held, so two first callers
    // cannot make two engines.
    auto& engine = (*engines)[{setup.encoder.string(), setup.mergedDecoder.string(), setup.tokens.string(),
                               setup.voiceActivity.string(), threadsPerDecode}];
    if (!engine) engine = new SharedSpeechEngine(setup, threadsPerDecode);
    return *engine;
}

void SharedSpeechEngine::whenLoaded(Loaded then) {
    std::unique_lock lock(mutex_);
    if (loaded_) {
        // Copied under the lock, then called without it: the callback may itself call whenLoaded,
        // which would otherwise deadlock.
        auto* engine = engine_;
        auto error = error_;
        lock.unlock();
        then(engine, error);
        return;
    }
    waiting_.push_back(std::move(then));
    if (started_) return;
    started_ = true;
    // Detached: it ends on its own, and the process may exit while it runs.
    std::thread([this] { load(); }).detach();
}

void SharedSpeechEngine::load() {
    SpeechEngine* engine = nullptr;
    std::optional<Error> error = checkSetup(setup_);
    if (!error) {
        auto entry = LoadedModule::entryPoint<LoadEngine>(kSpeechModuleFile, "vantorel_speech_engine_load");
        if (auto* problem = std::get_if<std::string>(&entry)) {
            error = recognizerError(RecognizerError::speechModuleNotLoaded, *problem);
        } else {
            const SpeechEngineConfig config{setup_.encoder.string(), setup_.mergedDecoder.string(),
                                            setup_.tokens.string(), setup_.voiceActivity.string(),
                                            threadsPerDecode_};
            Error refused;
            engine = std::get<LoadEngine>(entry)(&config, &refused);
            if (!engine) error = refused;
        }
    }
    std::vector<Loaded> waiting;
    {
        std::lock_guard lock(mutex_);
        loaded_ = true;
        engine_ = engine;
        error_ = error;
        // Swapped in the same locked step that sets loaded_, so a callback is either in this list
        // or sees the finished load; none is lost or run twice.
        waiting.swap(waiting_);
    }
    for (auto& then : waiting) then(engine, error);
}

}  // namespace vantorel::linux_platform
