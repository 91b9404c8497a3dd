// The live pipeline: buffer request, tap, configuration observer, engine and
// task; rebuilt whole when a task ends on its own or the input changes.
#include "events/emitter.h"
#include "events/level_meter.h"
#include "session/dictation_session.h"

namespace vantorel {
namespace {

constexpr int kBus = 0;
constexpr std::uint32_t kTapFrames = 1024;
constexpr std::int64_t kMostRestarts = 5;

}  // namespace

std::optional<Error> DictationSession::startMicRecognition(
    const std::shared_ptr<SpeechRecognizer>& with) {
    auto request = platform.speech.makeBufferRequest();
    request->setRequiresOnDeviceRecognition(true);
    request->setShouldReportPartialResults(true);
    request->setAddsPunctuation(true);
    bufferRequest = request;

    InputNode& input = engine->inputNode();
    const AudioFormat format = input.outputFormatForBus(kBus);
    if (!(format.sampleRate > 0)) return Error{"vantorel-dictation", 1, format.noInputReason};
    request->setSourceIdentifier(format.sourceIdentifier);

    // The tap block runs on the capture thread. It holds its own request and
    // meter, never the session, so it needs no lock against the main thread.
    // Capture starts before "ready" is emitted: no level may overtake it.
    auto meter = std::make_shared<LevelMeter>();
    input.installTap(kBus, kTapFrames, format,
                     [request, meter, ready = readyEmitted,
                      &clock = platform.clock](const PcmBuffer& buffer) {
                         request->append(buffer);
                         if (!ready->load(std::memory_order_acquire)) return;
                         if (auto value = meter->level(buffer, clock.now())) Emitter::level(*value);
                     });
    tapInstalled = true;
    observeInputChanges();

    engine->prepare();
    if (auto error = engine->start()) return error;

    taskStartedAt = platform.clock.now();
    task = with->recognitionTask(request, resultHandlerFor(generation));
    return std::nullopt;
}

void DictationSession::observeInputChanges() {
    configObserver = engine->observeConfigurationChanges(
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->inputConfigurationChanged();
        });
}

void DictationSession::inputConfigurationChanged() {
    // Ignored changes are not counted.
    if (finished || stopRequested) return;
    if (!recognizer) return;
    policy.restarts += 1;
    if (policy.restarts > kMostRestarts) {
        finish("interrupted");
        return;
    }
    if (auto error = rebuildRecognition(recognizer)) {
        // The input is gone for good (a server that did not come back, a
        // source that did not reappear): said as a failed first start says it.
        writeStartFailure(*error);
        fail("failed");
    }
}

std::optional<Error> DictationSession::rebuildRecognition(const std::shared_ptr<SpeechRecognizer>& with) {
    committed = join(committed, lastText);
    lastText.clear();
    generation += 1;
    cancelTask();
    // Capture stops before the old request's audio is ended: the tap block
    // runs on another thread and would otherwise go on appending to a request
    // that has been told no more audio comes.
    stopCapture();
    if (bufferRequest) bufferRequest->endAudio();
    return startMicRecognition(with);
}

ResultHandler DictationSession::resultHandlerFor(std::int64_t tag) {
    return [self = shared_from_this(), tag](std::optional<RecognitionResult> result,
                                            std::optional<Error> error) {
        self->handleResult(std::move(result), std::move(error), tag);
    };
}

}  // namespace vantorel
