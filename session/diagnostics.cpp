// The lines for people on standard error that come before an "error" event.
#include "events/diagnostics.h"
#include "session/dictation_session.h"

namespace vantorel {

void DictationSession::writeDiagnostic(const std::string& line, const Error& error) {
    // The first line is what hosts match on and stays as it is; the second
    // says the same for a person.
    platform.process.writeStandardError(line + "\n");
    platform.process.writeStandardError(Diagnostics::plainWords(error, inputFile) + "\n");
}

void DictationSession::writeStartFailure(const Error& error) {
    writeDiagnostic("start failed: " + error.domain + " " + std::to_string(error.code), error);
}

}  // namespace vantorel
