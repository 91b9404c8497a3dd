// What a recognition error means for the session: dictation switched off, a
// harmless end of a task, or a real failure; and its one-line description.
// Pure functions, safe on any thread.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vantorel::ErrorMapping {

inline constexpr const char* kAssistantErrorDomain = "kAFAssistantErrorDomain";

// The description says dictation is disabled (in any letter case, any domain),
// or the error is the assistant domain's code 1101.
bool isDictationDisabled(const Error& error);

// The assistant domain's codes 1110 (no speech), 216 and 301 (cancelled).
bool isBenign(const Error& error);

// "recognition error DOMAIN CODE", without a line end.
std::string describe(const Error& error);

}  // namespace vantorel::ErrorMapping
