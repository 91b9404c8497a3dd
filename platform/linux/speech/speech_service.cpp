#include "platform/linux/speech/speech_service.h"

#include <mutex>
#include <thread>

#include "platform/linux/speech/live_audio_request.h"
#include "platform/linux/speech/recognition_errors.h"

namespace vantorel::linux_platform {
namespace {

// The task of a live request this recognizer cannot read: not made by this
// service, or already read by another task. Its error is delivered once, on
// a thread of its own as every task's results are, unless it was cancelled
// first.
class RefusedTask final : public RecognitionTask {
public:
    static std::shared_ptr<RefusedTask> start(std::string reason, ResultHandler handler) {
        auto task = std::shared_ptr<RefusedTask>(new RefusedTask(std::move(handler)));
        std::thread([task, reason = std::move(reason)] {
            std::lock_guard lock(task->mutex_);
            if (task->cancelled_) return;
            task->finished_ = true;
            task->handler_(std::nullopt, recognizerError(RecognizerError::liveAudioUnusable, reason));
            task->handler_ = nullptr;
        }).detach();
        return task;
    }

    // Waits for a delivery under way: nothing comes once it returns. Not
    // from the handler itself, which the session never does (it posts).
    void cancel() override {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        handler_ = nullptr;
    }

    bool finish() override {
        std::lock_guard lock(mutex_);
        return !finished_ && !cancelled_;
    }

private:
    explicit RefusedTask(ResultHandler handler) : handler_(std::move(handler)) {}

    std::mutex mutex_;
    ResultHandler handler_;  // guarded by mutex_
    bool cancelled_ = false;  // guarded by mutex_
    bool finished_ = false;   // guarded by mutex_
};

class NeuralRecognizer final : public SpeechRecognizer {
public:
    NeuralRecognizer(FileModels models, SpeechServiceSettings settings)
        : models_(std::move(models)), settings_(std::move(settings)) {}

    bool isAvailable() override { return !modelProblem(); }
    std::optional<Error> unavailableReason() override { return modelProblem(); }
    bool supportsOnDeviceRecognition() override { return true; }

    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<AudioBufferRecognitionRequest> request,
                                                     ResultHandler handler) override {
        auto live = std::dynamic_pointer_cast<LiveAudioRequest>(request);
        if (!live) return RefusedTask::start("the request was not made by this speech service", std::move(handler));
        if (!live->claim()) return RefusedTask::start("the request already has a task", std::move(handler));
        LiveRecognitionSettings settings = settings_.live;
        settings.reportPartials = request->shouldReportPartialResults();
        // One thread per decode: a live task hears one utterance at a time.
        return LiveRecognitionTask::start(SharedSpeechEngine::forSetup(models_.files, 1), std::move(live), settings,
                                          std::move(handler));
    }

    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<UrlRecognitionRequest> request,
                                                     ResultHandler handler) override {
        // The model's text is punctuated and capitalized whatever the request
        // asks: it has no other.
        FileRecognitionSettings settings = settings_.fileCutting;
        const auto share = settings_.fileDecoding.value_or(fileDecodingFor(coresForThisProcess()));
        settings.workers = share.workers;
        return FileRecognitionTask::start(SharedSpeechEngine::forSetup(models_.files, share.threadsPerDecode),
                                          request->url(), settings, std::move(handler));
    }

private:
    std::optional<Error> modelProblem() const {
        if (models_.notInstalled) return notInstalledError(models_);
        if (!settings_.checkFileContents) return std::nullopt;
        return checkSetup(models_.files);
    }

    FileModels models_;
    SpeechServiceSettings settings_;
};

}  // namespace

NeuralSpeechService::NeuralSpeechService(FileModels models, SpeechServiceSettings settings)
    : models_(std::move(models)), settings_(std::move(settings)) {}

std::shared_ptr<SpeechRecognizer> NeuralSpeechService::makeRecognizer(const Locale& locale) {
    if (locale.identifier != "en-US") return nullptr;
    return std::make_shared<NeuralRecognizer>(models_, settings_);
}

void NeuralSpeechService::requestAuthorization(std::function<void(int)> completion) {
    completion(static_cast<int>(SpeechAuthorizationStatus::authorized));
}

std::shared_ptr<AudioBufferRecognitionRequest> NeuralSpeechService::makeBufferRequest() {
    return std::make_shared<LiveAudioRequest>();
}

}  // namespace vantorel::linux_platform
