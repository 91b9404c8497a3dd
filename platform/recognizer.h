// Which recognizer the process dictates with: US English, on the device
// alone, or none at all. No fallback to another locale or to a server.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/platform.h"

namespace vantorel::Recognizer {

// "en-US", built once on first use (thread-safe).
const Locale& locale();

// A new recognizer that is available now and can run on the device, or none.
// Availability is asked first; on-device support only when available.
std::shared_ptr<SpeechRecognizer> onDevice(SpeechService& speech);

// Why no recognizer can be had now, when the platform can say: asked of a new
// recognizer, after onDevice gave none.
std::optional<Error> unavailableReason(SpeechService& speech);

// Asks for speech authorization. `completion` runs once, on the thread the
// platform answers on, with true exactly when the answer is "authorized".
void requestSpeechAccess(SpeechService& speech, std::function<void(bool)> completion);

}  // namespace vantorel::Recognizer
