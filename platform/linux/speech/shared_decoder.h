// The PocketSphinx decoders of the process. The first is loaded once, on a
// background thread, when the first task asks for it; every later task of
// the process reuses it. A long file may ask for more (addDecoders), each a
// full instance of the model, loaded in the background too. A task holds a
// decoder from its first decoded chunk until its worker ends; tasks wait for
// a free one.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/linux/adaptation/front_end_state.h"
#include "platform/linux/loop/wakeup.h"
#include "platform/linux/speech/decoder_search.h"
#include "platform/linux/speech/model_files.h"
#include "platform/platform.h"

struct ps_decoder_s;

namespace vantorel::linux_platform {

class SharedDecoder {
public:
    // The process-wide decoders for the model in `files`, configured for
    // `audio` (decoder_search.h): one per model folder and kind of audio (a
    // run of the program decodes a file or live audio; tests do both). Never
    // destroyed: detached workers may use it up to the process's quick exit.
    static SharedDecoder& forModel(const ModelFiles& files, DecoderAudio audio);
    // ... or with any configuration, one per model folder and configuration
    // (the benchmark of the searches weighs others).
    static SharedDecoder& forModel(const ModelFiles& files, const DecoderConfiguration& configuration);

    // Any thread. Starts loading the model unless that was done before.
    // Returns at once.
    void startLoading();

    // Any thread, returns at once. Lets the process have `count` decoders in
    // all: the missing ones load one after another on a thread of their own,
    // once the first has loaded, so that they never delay it. One that fails
    // to load leaves fewer; the tasks then share those there are.
    void addDecoders(std::size_t count);

    struct Attempt {
        ps_decoder_s* decoder = nullptr;  // taken: the caller's until release()
        std::optional<Error> error;       // the model failed to load
    };

    // Any thread, never blocks. Neither decoder nor error: the model is still
    // loading or other tasks hold every decoder; `wakeup` rings when it is
    // worth trying again. A decoder handed out starts as if just loaded: a
    // task's words never depend on the audio of the tasks before it.
    Attempt tryAcquire(const std::shared_ptr<Wakeup>& wakeup);

    // By the holder of `decoder`, with no utterance open.
    void release(ps_decoder_s* decoder);

    // The decoder's frames per second (for word durations); valid once taken.
    double frameRate() const { return frameRate_; }

    const DecoderConfiguration& configuration() const { return configuration_; }

private:
    SharedDecoder(ModelFiles files, DecoderConfiguration configuration)
        : files_(std::move(files)), configuration_(std::move(configuration)) {}
    struct Instance {
        ps_decoder_s* decoder;  // owned, never freed
        bool held;
    };

    ps_decoder_s* loadOne(double* frameRate);
    void load();
    void loadMore();
    void startLoadingMore(std::unique_lock<std::mutex>& lock);
    void resetStream(ps_decoder_s* decoder);
    void wakeWaiters(std::unique_lock<std::mutex>& lock);

    const ModelFiles files_;
    const DecoderConfiguration configuration_;
    std::mutex mutex_;
    bool loadingStarted_ = false;      // guarded by mutex_
    bool loaded_ = false;              // guarded by mutex_: the first load ended
    std::optional<Error> loadError_;   // guarded by mutex_
    std::vector<Instance> instances_;  // guarded by mutex_
    std::size_t wanted_ = 1;           // guarded by mutex_
    bool loadingMore_ = false;         // guarded by mutex_
    std::vector<std::weak_ptr<Wakeup>> waiters_;  // guarded by mutex_
    double frameRate_ = 100;
    // The front end right after loading, restored for every task.
    FrontEndState initialFrontEnd_;
};

}  // namespace vantorel::linux_platform
