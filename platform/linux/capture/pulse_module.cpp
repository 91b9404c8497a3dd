// The capture module's entry point: the audio service on the sound server.
#include "platform/linux/capture/pulse_audio_service.h"
#include "platform/linux/capture/pulse_engine.h"

namespace vantorel::linux_platform {
namespace {

class PulseAudioService final : public AudioService {
public:
    explicit PulseAudioService(MainQueue& mainQueue) : mainQueue_(mainQueue) {}

    std::unique_ptr<AudioEngine> makeEngine() override {
        return std::make_unique<PulseEngine>(mainQueue_, spare_);
    }

    void requestCaptureAccess(std::function<void(bool)> completion) override {
        requestPulseCaptureAccess(spare_, std::move(completion));
    }

private:
    MainQueue& mainQueue_;
    // The access request and the engines made here are all passed this same pointer, so they work
    // on one shared object for the life of the service.
    std::shared_ptr<SpareConnection> spare_ = std::make_shared<SpareConnection>();
};

}  // namespace
}  // namespace vantorel::linux_platform

// C linkage keeps the name unmangled, so a lookup by plain text finds it; default visibility
// exports it even in a build that hides symbols.
extern "C" __attribute__((visibility("default"))) vantorel::AudioService* vantorel_pulse_audio_service(
    vantorel::MainQueue* mainQueue) {
    // The caller owns the returned object. The queue is kept by reference: it must not be null and
    // must outlive the service.
    return new vantorel::linux_platform::PulseAudioService(*mainQueue);
}
