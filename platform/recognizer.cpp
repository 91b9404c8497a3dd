/*
 * Gates the speech service: a recognizer is built anew per call and handed out only after passing
 * each check, with no state kept but the locale.
 */
#include "platform/recognizer.h"

namespace vantorel::Recognizer {

const Locale& locale() {
    static const Locale enUS{"en-US"};
    return enUS;
}

std::shared_ptr<SpeechRecognizer> onDevice(SpeechService& speech) {
    auto recognizer = speech.makeRecognizer(locale());
    if (!recognizer) return nullptr;
    if (!recognizer->isAvailable()) return nullptr;
    if (!recognizer->supportsOnDeviceRecognition()) return nullptr;
    return recognizer;
}

std::optional<Error> unavailableReason(SpeechService& speech) {
    auto recognizer = speech.makeRecognizer(locale());
    // An unsupported locale yields no recognizer to ask, so the caller gets no reason either.
    if (!recognizer) return std::nullopt;
    return recognizer->unavailableReason();
}

void requestSpeechAccess(SpeechService& speech, std::function<void(bool)> completion) {
    speech.requestAuthorization([completion = std::move(completion)](int rawStatus) {
        // Compared as a raw int, so 0, 1, 2 and unlisted values all give false.
        completion(rawStatus == static_cast<int>(SpeechAuthorizationStatus::authorized));
    });
}

}  // namespace vantorel::Recognizer
