// The one PocketSphinx decoder of the process. Its model is loaded once, on a
// background thread, when the first task asks for it; every later task of
// the process reuses it. Tasks take the decoder one after another: a task
// holds it from its first decoded chunk until its worker ends.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/loop/wakeup.h"
#include "platform/linux/speech/front_end_state.h"
#include "platform/linux/speech/model_files.h"
#include "platform/platform.h"

struct ps_decoder_s;

namespace vantorel::linux_platform {

class SharedDecoder {
public:
    // The process-wide decoder for the model in `files` (one per model folder;
    // tests use more than one). Never destroyed: detached workers may use it
    // up to the process's quick exit.
    static SharedDecoder& forModel(const ModelFiles& files);

    // Any thread. Starts loading the model unless that was done before.
    // Returns at once.
    void startLoading();

    struct Attempt {
        ps_decoder_s* decoder = nullptr;  // taken: the caller's until release()
        std::optional<Error> error;       // the model failed to load
    };

    // Any thread, never blocks. Neither decoder nor error: the model is still
    // loading or another task holds the decoder; `wakeup` rings when it is
    // worth trying again. A decoder handed out starts as if just loaded: a
    // task's words never depend on the audio of the tasks before it.
    Attempt tryAcquire(const std::shared_ptr<Wakeup>& wakeup);

    // By the holder, with no utterance open.
    void release();

    // The decoder's frames per second (for word durations); valid once taken.
    double frameRate() const { return frameRate_; }

private:
    explicit SharedDecoder(ModelFiles files) : files_(std::move(files)) {}
    void load();
    void resetStream();
    void wakeWaiters(std::unique_lock<std::mutex>& lock);

    const ModelFiles files_;
    std::mutex mutex_;
    bool loadingStarted_ = false;      // guarded by mutex_
    bool loaded_ = false;              // guarded by mutex_
    bool held_ = false;                // guarded by mutex_
    std::optional<Error> loadError_;   // guarded by mutex_
    ps_decoder_s* decoder_ = nullptr;  // guarded by mutex_; owned, never freed
    std::vector<std::weak_ptr<Wakeup>> waiters_;  // guarded by mutex_
    double frameRate_ = 100;
    // The front end right after loading, restored for every task.
    FrontEndState initialFrontEnd_;
};

}  // namespace vantorel::linux_platform
