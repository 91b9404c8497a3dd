/*
 * Puts off loading the capture module until an engine is first used or capture access is
 * requested. The service and the engines it makes share one holder, which keeps the module's
 * service or, after a failed load, stays empty. An engine gets its real counterpart through the
 * holder and forwards calls to it; with no service to ask, it answers with fixed results instead.
 */
#include "platform/linux/capture/pulse_audio_service.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/linux/loop/module_loader.h"

namespace vantorel::linux_platform {
namespace {

using Factory = decltype(&vantorel_pulse_audio_service);

// The module's service, made once on first use (from any thread).
class ModuleServiceHolder {
public:
    explicit ModuleServiceHolder(MainQueue& queue) : queue_(queue) {}

    AudioService* get() {
        // Threads that arrive during the load wait for it to finish. A load that fails still
        // counts as done, so later calls return null without another attempt or a second message.
        std::call_once(once_, [this] { load(); });
        return service_.get();
    }

private:
    void load() {
        auto factory = LoadedModule::entryPoint<Factory>(kPulseModuleFile, "vantorel_pulse_audio_service");
        if (auto* make = std::get_if<Factory>(&factory)) {
            service_.reset((*make)(&queue_));
            return;
        }
        const std::string problem = std::get<std::string>(factory) + "\n";
        [[maybe_unused]] auto ignored = ::write(STDERR_FILENO, problem.data(), problem.size());
    }

    // Used only when the load happens, so the queue must still exist at that point.
    MainQueue& queue_;
    std::once_flag once_;
    std::unique_ptr<AudioService> service_;
};

// Why there is no input when the module is missing; the loader's own reason
// is on standard error already.
constexpr const char* kModuleNotLoaded = "the capture module could not be loaded (the line above says why)";

// Stands in for the input node of a module that could not be loaded.
class NoInputNode final : public InputNode {
public:
    AudioFormat outputFormatForBus(int) override {
        AudioFormat none;
        none.noInputReason = kModuleNotLoaded;
        return none;
    }
    void installTap(int, std::uint32_t, const AudioFormat&, TapBlock) override {}
    void removeTap(int) override {}
};

class DeferredEngine final : public AudioEngine {
public:
    explicit DeferredEngine(std::shared_ptr<ModuleServiceHolder> holder) : holder_(std::move(holder)) {}

    InputNode& inputNode() override {
        auto* engine = real();
        return engine ? engine->inputNode() : noInput_;
    }
    void prepare() override {
        if (auto* engine = real()) engine->prepare();
    }
    std::optional<Error> start() override {
        if (auto* engine = real()) return engine->start();
        return Error{"vantorel-dictation", 1, kModuleNotLoaded};
    }
    void stop() override {
        if (auto* engine = real()) engine->stop();
    }
    ObserverToken observeConfigurationChanges(std::function<void()> handler) override {
        auto* engine = real();
        // Without a real engine the handler is dropped and the token is 0.
        return engine ? engine->observeConfigurationChanges(std::move(handler)) : 0;
    }
    void removeConfigurationObserver(ObserverToken token) override {
        if (auto* engine = real()) engine->removeConfigurationObserver(token);
    }

private:
    // Whichever forwarded call comes first, even stop, triggers the load. The engine is stored
    // without a lock, so first calls on one engine must not overlap.
    AudioEngine* real() {
        if (!engine_) {
            if (auto* service = holder_->get()) engine_ = service->makeEngine();
        }
        return engine_.get();
    }

    // Declared before the engine so that it is destroyed after it: the module's service outlives
    // the engine it made, even when the deferred service is already gone.
    std::shared_ptr<ModuleServiceHolder> holder_;
    std::unique_ptr<AudioEngine> engine_;
    NoInputNode noInput_;
};

class DeferredAudioService final : public AudioService {
public:
    explicit DeferredAudioService(MainQueue& queue)
        : holder_(std::make_shared<ModuleServiceHolder>(queue)) {}

    std::unique_ptr<AudioEngine> makeEngine() override {
        return std::make_unique<DeferredEngine>(holder_);
    }

    void requestCaptureAccess(std::function<void(bool)> completion) override {
        // With no module the completion runs at once, inside this call.
        if (auto* service = holder_->get()) service->requestCaptureAccess(std::move(completion));
        else completion(true);
    }

private:
    std::shared_ptr<ModuleServiceHolder> holder_;
};

}  // namespace

std::unique_ptr<AudioService> makePulseAudioService(MainQueue& mainQueue) {
    return std::make_unique<DeferredAudioService>(mainQueue);
}

}  // namespace vantorel::linux_platform
