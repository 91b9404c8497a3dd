// Capture on Linux: the sound server's client library lives in the module
// libvantorel-dictation-pulse.so, loaded the first time capture is needed, so
// that "--check" and file transcription never pay for it.
#pragma once

#include <memory>

#include "platform/platform.h"

// The module's one export: a new audio service that delivers configuration
// changes through `mainQueue`. Owned by the caller.
extern "C" vantorel::AudioService* vantorel_pulse_audio_service(vantorel::MainQueue* mainQueue);

namespace vantorel::linux_platform {

constexpr const char* kPulseModuleFile = "libvantorel-dictation-pulse.so";

// An audio service that loads the capture module on first use and forwards
// to it. When the module cannot be loaded, the loader's message goes to
// standard error once, capture access is granted (nobody refused it) and the
// input offers no usable format, so a dictation fails to start cleanly.
std::unique_ptr<AudioService> makePulseAudioService(MainQueue& mainQueue);

}  // namespace vantorel::linux_platform
