// File mode: one recognition task over the whole file, never rebuilt.
#include "session/dictation_session.h"

namespace vantorel {

void DictationSession::startFileRecognition(const std::shared_ptr<SpeechRecognizer>& with,
                                            const std::filesystem::path& url) {
    // The task keeps the request as long as it needs it.
    auto request = std::make_shared<UrlRecognitionRequest>(url);
    request->setRequiresOnDeviceRecognition(true);
    request->setShouldReportPartialResults(true);
    request->setAddsPunctuation(true);
    task = with->recognitionTask(request, resultHandlerFor(generation));
}

}  // namespace vantorel
