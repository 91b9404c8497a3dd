// The neural engine of the process: its module opened and its models loaded
// once, on a thread of its own, when the first file task asks; every later
// task reuses them. The files are checked first (model_setup.h): a bad one is
// an error of ours naming it, never the engine's end of the process.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/speech/model_setup.h"
#include "platform/linux/speech/speech_engine.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

class SharedSpeechEngine {
public:
    // The process's engine for `setup` with `threadsPerDecode` ONNX Runtime
    // threads per decode: one per setup and thread count. Never destroyed:
    // detached workers may use it up to the process's quick exit.
    static SharedSpeechEngine& forSetup(const SpeechModelSetup& setup, int threadsPerDecode);

    // Any thread, returns at once. Starts the load unless it has started;
    // `then` runs once, with the engine or the error of the load: on the
    // loading thread, or on the caller's when the load is over already. It
    // must not wait for another task's delivery.
    using Loaded = std::function<void(SpeechEngine* engine, const std::optional<Error>& error)>;
    void whenLoaded(Loaded then);

private:
    SharedSpeechEngine(SpeechModelSetup setup, int threadsPerDecode)
        : setup_(std::move(setup)), threadsPerDecode_(threadsPerDecode) {}
    void load();

    const SpeechModelSetup setup_;
    const int threadsPerDecode_;
    std::mutex mutex_;
    bool started_ = false;                 // guarded by mutex_
    bool loaded_ = false;                  // guarded by mutex_: the load is over
    SpeechEngine* engine_ = nullptr;       // guarded by mutex_; owned, never freed
    std::optional<Error> error_;           // guarded by mutex_
    std::vector<Loaded> waiting_;          // guarded by mutex_
};

}  // namespace vantorel::linux_platform
