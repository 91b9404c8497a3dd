// The lines for people on standard error that come before an "error" event.
#include "events/diagnostics.h"
#include "session/dictation_session.h"

namespace vantorel {

void DictationSession::writeDiagnostic(const std::string& line, const Error& error) {
    // The first line is what hosts match on and stays as it is; the second
    // says the same for a person.
    platform.process.writeStandardError(Diagnostics::failureLines(line, error, inputFile));
}

void DictationSession::writeStartFailure(const Error& error) {
    writeDiagnostic(Diagnostics::startFailedLine(error), error);
}

void DictationSession::writeWarning(const Error& error) {
    platform.process.writeStandardError(Diagnostics::warningLine(error, inputFile) + "\n");
}

void DictationSession::writeTimeLimitWarning() {
    platform.process.writeStandardError(Diagnostics::timeLimitWarning(maxSeconds, inputFile.value()) + "\n");
}

}  // namespace vantorel
