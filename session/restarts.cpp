// Tasks that end on their own, and recognition errors.
#include "events/error_mapping.h"
#include "session/dictation_session.h"

namespace vantorel {
namespace {

constexpr double kQuickEndSeconds = 2.0;
constexpr std::int64_t kMostQuickEnds = 3;

}  // namespace

bool DictationSession::recognizerEndedOnItsOwn() {
    if (inputFile) return false;
    if (stopRequested) return false;
    if (finished) return false;
    if (!recognizer) return false;
    const double elapsed = platform.clock.now() - taskStartedAt;
    if (elapsed < kQuickEndSeconds) {
        policy.quickEnds += 1;
        if (policy.quickEnds > kMostQuickEnds) return false;
    } else {
        policy.quickEnds = 0;
    }
    // A task that ended by itself has delivered its words: a new one that
    // cannot start ends the dictation normally, without a word on stderr.
    if (rebuildRecognition(recognizer)) finish("final");
    return true;
}

void DictationSession::handle(const Error& error) {
    // Before everything else, a stop request included.
    if (ErrorMapping::isDictationDisabled(error)) {
        fail("dictation-disabled");
        return;
    }
    const bool benign = ErrorMapping::isBenign(error);
    if (benign && recognizerEndedOnItsOwn()) return;
    if (stopRequested) {
        finish("stopped");
    } else if (benign) {
        finish("final");
    } else {
        writeDiagnostic(ErrorMapping::describe(error), error);
        fail("failed");
    }
}

}  // namespace vantorel
