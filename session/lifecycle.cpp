// Construction, permissions, the start of recognition and the closing event.
#include "events/emitter.h"
#include "platform/recognizer.h"
#include "session/dictation_session.h"

namespace vantorel {

// The parameters hide the members of the same name, so `platform` in these initializers is the
// argument.
DictationSession::DictationSession(Platform& platform,
                                   std::optional<std::filesystem::path> inputFile,
                                   double maxSeconds)
    : inputFile(std::move(inputFile)),
      maxSeconds(maxSeconds),
      platform(platform),
      engine(platform.audio.makeEngine()),
      taskStartedAt(platform.clock.now()) {}

void DictationSession::start() {
    auto found = Recognizer::onDevice(platform.speech);
    if (!found) {
        // A model that is missing or damaged is named, as a failed start is.
        if (auto why = Recognizer::unavailableReason(platform.speech)) writeStartFailure(*why);
        fail("unavailable");
        return;
    }
    Recognizer::requestSpeechAccess(
        platform.speech, [self = shared_from_this(), found](bool granted) {
            // On whatever thread the platform answers: hand over first.
            self->platform.mainQueue.post([self, found, granted] {
                if (!granted) {
                    self->fail("permission-denied");
                } else if (!self->inputFile) {
                    self->requestInputAccess([self, found] { self->begin(found); });
                } else {
                    self->begin(found);
                }
            });
        });
}

void DictationSession::requestInputAccess(std::function<void()> then) {
    platform.audio.requestCaptureAccess(
        [self = shared_from_this(), then = std::move(then)](bool granted) {
            self->platform.mainQueue.post([self, then, granted] {
                if (granted) {
                    then();
                } else {
                    self->fail("permission-denied");
                }
            });
        });
}

void DictationSession::begin(std::shared_ptr<SpeechRecognizer> found) {
    // A stop that came while the permission answers were pending ends the run here, with no
    // "ready" event.
    if (stopRequested) {
        finish("stopped");
        return;
    }
    recognizer = std::move(found);
    if (!inputFile) {
        if (auto error = startMicRecognition(recognizer)) {
            // Written before fail, which ends the process.
            writeStartFailure(*error);
            fail("failed");
            return;
        }
    } else {
        startFileRecognition(recognizer, *inputFile);
    }
    Emitter::emit({{"type", std::string("ready")}});
    readyEmitted->store(true, std::memory_order_release);
    scheduleMaxDuration();
}

// fail("unavailable") emits type "error" with code "unavailable" and exits with 1;
// finish("stopped") emits type "end" with reason "stopped" and exits with 0.
void DictationSession::fail(const std::string& code) { end("code", "error", code, 1); }

void DictationSession::finish(const std::string& reason) { end("reason", "end", reason, 0); }

void DictationSession::end(const std::string& key, const std::string& type,
                           const std::string& value, int status) {
    // The first closing event wins. The flag is set before the teardown, so a later call returns
    // here even when a fake exit has returned.
    if (finished) return;
    finished = true;
    // Capture goes first, so no "level" event can follow the closing event.
    stopCapture();
    cancelTask();
    Emitter::emit({{"type", type}, {key, value}});
    // A host that reads gets the closing event; one that does not is not
    // waited for past the patience.
    Emitter::flush();
    platform.process.exit(status);
}

void DictationSession::stopCapture() {
    // Forgetting the token and clearing the tap flag make a repeated call harmless; without a tap,
    // as in file mode, the engine's input is left alone.
    if (configObserver) engine->removeConfigurationObserver(*configObserver);
    configObserver.reset();
    if (tapInstalled) {
        // Removed before the engine stops, so no tap block runs during the stop.
        engine->inputNode().removeTap(0);
        engine->stop();
        tapInstalled = false;
    }
}

void DictationSession::cancelTask() {
    // Leaves `generation` as it is: a late result of the cancelled task is dropped only once the
    // session has finished or the caller has changed the generation.
    if (task) task->cancel();
    task.reset();
}

}  // namespace vantorel
