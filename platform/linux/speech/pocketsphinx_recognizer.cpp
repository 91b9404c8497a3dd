/*
 * Provides the speech service: it makes recognizers for one locale, and these turn live or file
 * requests into running tasks. With a neural setup in the settings, both kinds of request are
 * decoded by a shared engine for that setup; without one, live audio goes to a shared decoder
 * built on the acoustic model files, and file requests fail. A live request must be claimed before
 * its audio is read, so that one task alone drains it. Requests that can't be served still get a
 * task, over a source that fails on its first pull.
 */
#include "platform/linux/speech/pocketsphinx_recognizer.h"

#include <algorithm>
#include <thread>

#include "platform/linux/speech/decoding_task.h"
#include "platform/linux/speech/file_recognition_task.h"
#include "platform/linux/speech/live_audio_request.h"
#include "platform/linux/speech/live_recognition_task.h"
#include "platform/linux/speech/model_files.h"
#include "platform/linux/speech/recognition_errors.h"

namespace vantorel::linux_platform {
namespace {

// Live audio: decoded in steps of 100 ms, the hypothesis checked after each.
constexpr std::size_t kLiveChunkSamples = 1600;

class LiveAudioSource final : public AudioSource {
public:
    explicit LiveAudioSource(std::shared_ptr<LiveAudioRequest> request) : request_(std::move(request)) {}

    // `out` may already hold samples, so only growth counts as audio. The end is tested first: a
    // drain that both adds samples and ends reports `ended`, with those last samples in `out`, and
    // a reader that ignored them would lose them.
    Pull pull(std::vector<std::int16_t>& out, Error& error) override {
        const auto before = out.size();
        bool ended = false;
        if (auto problem = request_->drain(out, ended)) {
            error = *problem;
            return Pull::failed;
        }
        if (ended) return Pull::ended;
        return out.size() > before ? Pull::audio : Pull::idle;
    }

    SourceFormat format() const override { return request_->format(); }

private:
    std::shared_ptr<LiveAudioRequest> request_;
};

// A request that this task cannot read: not made by this service, or already
// read by another task.
class UnusableRequestSource final : public AudioSource {
public:
    explicit UnusableRequestSource(std::string reason, RecognizerError code = RecognizerError::liveAudioUnusable)
        : reason_(std::move(reason)), code_(code) {}
    Pull pull(std::vector<std::int16_t>&, Error& error) override {
        error = recognizerError(code_, reason_);
        return Pull::failed;
    }

private:
    std::string reason_;
    RecognizerError code_;
};

class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    PocketSphinxRecognizer(ModelFiles files, SpeechServiceSettings settings)
        : files_(std::move(files)), settings_(std::move(settings)) {}

    // The acoustic model has to be readable even when a neural setup does the decoding. With
    // `checkFileContents` set, each call may open and check the setup's files again, so this is
    // not always a cheap question.
    bool isAvailable() override { return modelIsReadable(files_) && !fileModelProblem(); }

    std::optional<Error> unavailableReason() override { return fileModelProblem(); }
    bool supportsOnDeviceRecognition() override { return true; }

    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<AudioBufferRecognitionRequest> request,
                                                     ResultHandler handler) override {
        // A request that is of another type or already claimed falls through to the code below,
        // where the second `claim` is refused as well and the failure source is chosen. The neural
        // path takes only the partial-results wish from the request; the front-end and adaptation
        // settings below don't apply to it.
        if (settings_.fileModels) {
            auto live = std::dynamic_pointer_cast<LiveAudioRequest>(request);
            if (live && live->claim()) {
                LiveRecognitionSettings liveSettings;
                liveSettings.reportPartials = request->shouldReportPartialResults();
                // The 1 is the number of threads per decode, the same argument that file tasks
                // fill from their share of the cores.
                return LiveRecognitionTask::start(SharedSpeechEngine::forSetup(settings_.fileModels->files, 1),
                                                  std::move(live), liveSettings, std::move(handler));
            }
        }
        DecodingSettings settings = settingsFor(*request);
        settings.chunkSamples = kLiveChunkSamples;
        settings.partialEverySamples = kLiveChunkSamples;
        settings.liveSource = true;
        settings.hearUtterancesAgain = true;
        settings.keepPace = true;
        // Both files are chosen by the request's source identifier, so what is stored for one
        // source is kept apart from another's. Without a folder `adaptChannel` has no effect.
        if (settings_.frontEndFolder) {
            settings.frontEndFile =
                FrontEndStateFile::forSource(*settings_.frontEndFolder, request->sourceIdentifier());
            auto adaptationFile = ChannelAdaptationFile::forSource(*settings_.frontEndFolder, request->sourceIdentifier());
            if (settings_.adaptChannel && adaptationFile)
                settings.channelAdaptation.emplace(files_.acousticModel, std::move(*adaptationFile));
        }
        auto live = std::dynamic_pointer_cast<LiveAudioRequest>(request);
        if (!live || !live->claim()) {
            // This source never reports idle, so a fresh `Wakeup` that nobody signals is enough
            // for its task. A readable request hands over its own wakeup instead.
            auto source = std::make_unique<UnusableRequestSource>(
                live ? "the request already has a task" : "the request was not made by this speech service");
            return DecodingTask::start(SharedDecoder::forModel(files_, DecoderAudio::live), std::move(source),
                                       std::make_shared<Wakeup>(), settings, std::move(handler));
        }
        auto wakeup = live->wakeup();
        return DecodingTask::start(SharedDecoder::forModel(files_, DecoderAudio::live),
                                   std::make_unique<LiveAudioSource>(live),
                                   std::move(wakeup), settings, std::move(handler));
    }

    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<UrlRecognitionRequest> request,
                                                     ResultHandler handler) override {
        if (!settings_.fileModels) {
            // The URL is not opened in this case. The error code is given explicitly because the
            // source's default one speaks of live audio.
            auto source = std::make_unique<UnusableRequestSource>("no neural model is set up for files",
                                                                  RecognizerError::modelFileUnusable);
            return DecodingTask::start(SharedDecoder::forModel(files_, DecoderAudio::file), std::move(source),
                                       std::make_shared<Wakeup>(), settingsFor(*request), std::move(handler));
        }
        // The model's text is punctuated and capitalized whatever the request
        // asks: it has no other.
        FileRecognitionSettings settings = settings_.fileCutting;
        // A share set in the settings wins over the one worked out from the cores. Workers go to
        // the task and threads per decode to the engine, so both must come from the same share to
        // fit together.
        const auto share = settings_.fileDecoding.value_or(fileDecodingFor(coresForThisProcess()));
        settings.workers = share.workers;
        return FileRecognitionTask::start(SharedSpeechEngine::forSetup(settings_.fileModels->files, share.threadsPerDecode),
                                          request->url(), settings, std::move(handler));
    }

private:
    // Ordered from cheap to costly: the stored `notInstalled` answer comes first, and files are
    // opened only if it is empty and the settings ask for it. No neural setup at all counts as no
    // problem.
    std::optional<Error> fileModelProblem() const {
        if (!settings_.fileModels) return std::nullopt;
        if (settings_.fileModels->notInstalled) return notInstalledError(*settings_.fileModels);
        if (!settings_.checkFileContents) return std::nullopt;
        return checkSetup(settings_.fileModels->files);
    }

    DecodingSettings settingsFor(const RecognitionRequest& request) const {
        DecodingSettings settings;
        settings.reportPartials = request.shouldReportPartialResults();
        settings.punctuate = request.addsPunctuation();
        settings.search = settings_.search;
        return settings;
    }

    ModelFiles files_;
    SpeechServiceSettings settings_;
};

}  // namespace

PocketSphinxSpeechService::PocketSphinxSpeechService(std::filesystem::path modelDirectory,
                                                     SpeechServiceSettings settings)
    : modelDirectory_(std::move(modelDirectory)), settings_(std::move(settings)) {}

// The identifier must match exactly: "en-GB" or "en_US" gets null, which callers have to check
// for. Each recognizer receives its own copy of the settings.
std::shared_ptr<SpeechRecognizer> PocketSphinxSpeechService::makeRecognizer(const Locale& locale) {
    if (locale.identifier != "en-US") return nullptr;
    return std::make_shared<PocketSphinxRecognizer>(modelFilesIn(modelDirectory_), settings_);
}

// Runs `completion` before returning, on the caller's thread, so a caller must not hold a lock
// that its completion takes.
void PocketSphinxSpeechService::requestAuthorization(std::function<void(int)> completion) {
    completion(static_cast<int>(SpeechAuthorizationStatus::authorized));
}

// Live tasks accept this concrete type only; `recognitionTask` finds it again by a dynamic cast.
std::shared_ptr<AudioBufferRecognitionRequest> PocketSphinxSpeechService::makeBufferRequest() {
    return std::make_shared<LiveAudioRequest>();
}

}  // namespace vantorel::linux_platform
