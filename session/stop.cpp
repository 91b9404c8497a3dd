// The stop request, its grace timer and the time limit. Neither timer is ever
// cancelled: the guards of what they call make a late one harmless.
#include "session/dictation_session.h"

namespace vantorel {
namespace {

constexpr double kGraceSeconds = 3.0;

}  // namespace

void DictationSession::requestStop() {
    if (stopRequested || finished) return;
    stopRequested = true;
    stopCapture();
    if (bufferRequest) bufferRequest->endAudio();
    // A live task comes to its last result through the end of its audio; a
    // file task has to be told.
    if (inputFile && task) fileLeftUnheard = task->finish();
    platform.mainQueue.postAfter(kGraceSeconds, [self = shared_from_this()] { self->graceRanOut(); });
}

void DictationSession::graceRanOut() {
    if (finished) return;
    // The words still being decoded are lost with this end: a time limit
    // that had cut nothing has cut them.
    if (inputFile && stoppedByTimeLimit && !fileLeftUnheard) writeTimeLimitWarning();
    finish("stopped");
}

void DictationSession::scheduleMaxDuration() {
    // The main queue clamps a limit too large for its clock (inf, 1e308).
    platform.mainQueue.postAfter(maxSeconds, [self = shared_from_this()] { self->timeLimitReached(); });
}

void DictationSession::timeLimitReached() {
    if (stopRequested || finished) return;
    stoppedByTimeLimit = true;
    requestStop();
    // A file cut short ends "stopped", as a host's stop ends it; a person
    // who never asked for a stop learns why the words end there. A file read
    // to its end before the limit is heard whole, unless the grace time runs
    // out before its last words are decoded.
    if (inputFile && fileLeftUnheard) writeTimeLimitWarning();
}

}  // namespace vantorel
