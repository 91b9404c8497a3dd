/*
 * Offers speech recognition for US English from a model folder on disk. The service keeps only the
 * folder; makeRecognizer works out the model's files from it and gives them to a new recognizer,
 * which holds them itself and so does not depend on the service's lifetime.
 */
#include "platform/linux/pocketsphinx_recognizer.h"

#include "platform/linux/model_files.h"

namespace vantorel::linux_platform {
namespace {

class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    explicit PocketSphinxRecognizer(ModelFiles files) : files_(std::move(files)) {}

    // Asked anew on each call, not remembered from construction.
    bool isAvailable() override { return modelIsReadable(files_); }
    bool supportsOnDeviceRecognition() override { return true; }

    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<AudioBufferRecognitionRequest>,
                                                     ResultHandler) override {
        return nullptr;  // decoding arrives with the recognizer backend
    }
    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<UrlRecognitionRequest>,
                                                     ResultHandler) override {
        return nullptr;  // decoding arrives with the recognizer backend
    }

private:
    ModelFiles files_;
};

}  // namespace

PocketSphinxSpeechService::PocketSphinxSpeechService(std::filesystem::path modelDirectory)
    : modelDirectory_(std::move(modelDirectory)) {}

std::shared_ptr<SpeechRecognizer> PocketSphinxSpeechService::makeRecognizer(const Locale& locale) {
    // The match is exact: "en_US" or "en-GB" gets null, which the caller must expect.
    if (locale.identifier != "en-US") return nullptr;
    return std::make_shared<PocketSphinxRecognizer>(modelFilesIn(modelDirectory_));
}

void PocketSphinxSpeechService::requestAuthorization(std::function<void(int)> completion) {
    // Runs before this method returns, on the caller's thread, so the caller must not hold a lock
    // that the completion takes.
    completion(static_cast<int>(SpeechAuthorizationStatus::authorized));
}

std::shared_ptr<AudioBufferRecognitionRequest> PocketSphinxSpeechService::makeBufferRequest() {
    return nullptr;  // live requests arrive with the recognizer backend
}

}  // namespace vantorel::linux_platform
