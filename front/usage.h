// What "--help" ("-h") and "--version" print on standard output instead of
// starting a dictation.
#pragma once

#include <optional>
#include <string>

#include "front/options.h"

namespace vantorel {

// The usage text when "--help" or "-h" occurs, else the version line when
// "--version" occurs, else none. Like "--check", either counts wherever it
// stands, also where it would be another option's value.
std::optional<std::string> informationRequested(const Arguments& arguments);

// Options, how to stop, the events and the exit statuses; ends with a line end.
std::string usageText();

// "vantorel-dictation VERSION" and a line end.
std::string versionText();

}  // namespace vantorel
