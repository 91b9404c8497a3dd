#include "platform/linux/speech/shared_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <map>
#include <thread>

#include "platform/linux/speech/dictation_vocabulary.h"
#include "platform/linux/speech/recognition_errors.h"

namespace vantorel::linux_platform {
namespace {

// PocketSphinx ends the process through exit() when a model file is damaged
// (E_FATAL). While this thread loads the model, such an end jumps back to the
// loader instead, which reports a load failure; the half-built decoder leaks.
thread_local std::jmp_buf* fatalLanding = nullptr;

void quietLog(void*, err_lvl_t level, const char*, ...) {
    if (level == ERR_FATAL && fatalLanding) std::longjmp(*fatalLanding, 1);
}

// Only plain C objects live in this frame and those it calls, so that the
// jump skips no destructor.
ps_decoder_t* initGuarded(cmd_ln_t* config, const char* languageModel) {
    std::jmp_buf landing;
    if (setjmp(landing) != 0) {
        fatalLanding = nullptr;
        return nullptr;
    }
    fatalLanding = &landing;
    ps_decoder_t* decoder = ps_init(config);
    if (decoder && !loadLanguageModelWithMarks(decoder, languageModel)) {
        ps_free(decoder);
        decoder = nullptr;
    }
    fatalLanding = nullptr;
    return decoder;
}

}  // namespace

SharedDecoder& SharedDecoder::forModel(const ModelFiles& files, DecoderAudio audio) {
    return forModel(files, configurationFor(audio));
}

SharedDecoder& SharedDecoder::forModel(const ModelFiles& files, const DecoderConfiguration& configuration) {
    static std::mutex registryLock;
    // Leaked on purpose: outlives every detached worker.
    static auto* registry = new std::map<std::string, SharedDecoder*>();
    std::lock_guard guard(registryLock);
    std::string key = files.acousticModel.string() + "\n" + files.languageModel.string() + "\n" +
                      files.dictionary.string() + "\n";
    for (const auto* options : {&configuration.options, &configuration.quick}) {
        for (const auto& [name, value] : *options) key += name + " " + value + " ";
        key += "\n";
    }
    auto& slot = (*registry)[key];
    if (!slot) slot = new SharedDecoder(files, configuration);
    return *slot;
}

void SharedDecoder::startLoading() {
    {
        std::lock_guard guard(mutex_);
        if (loadingStarted_) return;
        loadingStarted_ = true;
    }
    std::thread([this] { load(); }).detach();
}

// Configured as the engine's own command-line decoder would be with the
// configuration's options (decoder_search.h), and with the words of
// dictation (dictation_vocabulary.h), which go in before the search is made
// from the language model. Null when the model does not load.
ps_decoder_t* SharedDecoder::loadOne(double* frameRate) {
    cmd_ln_t* config = loadingConfiguration(files_, configuration_.options);
    ps_decoder_t* decoder = config ? initGuarded(config, files_.languageModel.c_str()) : nullptr;
    if (decoder) *frameRate = cmd_ln_int32_r(config, "-frate");
    return decoder;
}

void SharedDecoder::load() {
    // The decoder's log would pollute standard error, which carries only the
    // program's diagnostic lines: the configuration dump goes to the log
    // file (none), every message to a callback that drops it.
    err_set_logfp(nullptr);
    err_set_callback(quietLog, nullptr);
    double frameRate = 100;
    ps_decoder_t* decoder = loadOne(&frameRate);

    std::unique_lock lock(mutex_);
    loaded_ = true;
    if (decoder) {
        instances_.push_back({decoder, false});
        frameRate_ = frameRate;
        initialFrontEnd_ = frontEndStateOf(decoder);
        startLoadingMore(lock);
    } else {
        loadError_ = recognizerError(RecognizerError::modelNotLoaded,
                                     "the speech model in " + files_.acousticModel.parent_path().string() +
                                         " could not be loaded");
    }
    wakeWaiters(lock);
}

void SharedDecoder::addDecoders(std::size_t count) {
    std::unique_lock lock(mutex_);
    wanted_ = std::max(wanted_, count);
    if (loaded_ && !loadError_) startLoadingMore(lock);
}

void SharedDecoder::startLoadingMore(std::unique_lock<std::mutex>&) {
    if (loadingMore_ || instances_.size() >= wanted_) return;
    loadingMore_ = true;
    std::thread([this] { loadMore(); }).detach();
}

void SharedDecoder::loadMore() {
    for (;;) {
        {
            std::lock_guard guard(mutex_);
            if (instances_.size() >= wanted_) {
                loadingMore_ = false;
                return;
            }
        }
        double frameRate = 100;
        ps_decoder_t* decoder = loadOne(&frameRate);
        std::unique_lock lock(mutex_);
        if (!decoder) {
            // Out of memory, most likely: go on with those there are.
            wanted_ = instances_.size();
            loadingMore_ = false;
            return;
        }
        instances_.push_back({decoder, false});
        wakeWaiters(lock);
    }
}

SharedDecoder::Attempt SharedDecoder::tryAcquire(const std::shared_ptr<Wakeup>& wakeup) {
    std::lock_guard guard(mutex_);
    if (loadError_) return {nullptr, loadError_};
    for (auto& instance : instances_) {
        if (instance.held) continue;
        instance.held = true;
        resetStream(instance.decoder);
        return {instance.decoder, std::nullopt};
    }
    for (auto& weak : waiters_) {
        if (weak.lock() == wakeup) return {};
    }
    waiters_.push_back(wakeup);
    return {};
}

// The decoder adapts to the channel as it listens (noise level, cepstral
// mean). A new task starts from the state of a fresh load instead.
void SharedDecoder::resetStream(ps_decoder_t* decoder) {
    ps_start_stream(decoder);
    restoreFrontEndState(decoder, initialFrontEnd_);
}

void SharedDecoder::release(ps_decoder_t* decoder) {
    std::unique_lock lock(mutex_);
    for (auto& instance : instances_) {
        if (instance.decoder == decoder) instance.held = false;
    }
    wakeWaiters(lock);
}

void SharedDecoder::wakeWaiters(std::unique_lock<std::mutex>& lock) {
    auto waiters = std::move(waiters_);
    waiters_.clear();
    lock.unlock();
    for (auto& weak : waiters) {
        if (auto wakeup = weak.lock()) wakeup->ring();
    }
}

}  // namespace vantorel::linux_platform
