// Recognition results: the hop to the main queue, stale tasks, the "partial"
// events and what is committed.
#include "events/emitter.h"
#include "session/dictation_session.h"

namespace vantorel {

// Results and errors of a recognition task become session state here. On the main queue, a
// delivery is dropped when the session has finished or its tag is no longer the current
// generation. A result that passes is joined to the committed text, sent as a partial, then
// committed or held in lastText for the next one to replace. A final result ends the session
// unless recognizerEndedOnItsOwn takes over.
void DictationSession::handleResult(std::optional<RecognitionResult> result,
                                    std::optional<Error> error, std::int64_t tag) {
    // Always a hop, even from the main queue: nothing is read here.
    platform.mainQueue.post([self = shared_from_this(), result = std::move(result),
                             error = std::move(error), tag] {
        if (self->finished) return;
        if (self->generation != tag) return;
        if (result) {
            if (error) self->writeWarning(*error);
            self->handle(*result);
        } else if (error) {
            self->handle(*error);
        }
    });
}

void DictationSession::handle(const RecognitionResult& result) {
    // A result clears the count, so the restart limit applies to input changes with no result
    // between them.
    policy.restarts = 0;
    const std::string& text = result.bestTranscription.formattedString;
    const std::string combined = join(committed, text);
    if (!combined.empty()) {
        Emitter::emit({{"type", std::string("partial")}, {"text", combined}});
    }
    if (result.isFinal) {
        // Cleared before recognizerEndedOnItsOwn, whose rebuild joins committed and lastText: a
        // leftover "b" would turn "a b" into "a b b".
        lastText.clear();
        committed = combined;
        if (recognizerEndedOnItsOwn()) return;
        finish(stopRequested ? "stopped" : "final");
    } else if (isFinalizedChunk(result)) {
        committed = combined;
        lastText.clear();
    } else {
        lastText = text;
    }
}

bool DictationSession::isFinalizedChunk(const RecognitionResult& result) {
    return !result.isFinal && hasWordDurations(result);
}

std::string DictationSession::join(const std::string& left, const std::string& right) {
    if (left.empty()) return right;
    if (right.empty()) return left;
    return left + " " + right;
}

}  // namespace vantorel
