// Reading the event stream back: one JSON object per line.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::testing {

// The lines of `output`, without line feeds. A last line without a line feed
// is kept.
std::vector<std::string> splitLines(const std::string& output);

// Every line parsed as JSON; a line that does not parse fails the test and is
// skipped.
std::vector<nlohmann::json> parseEvents(const std::string& output);

// The events whose "type" is `type`.
std::vector<nlohmann::json> eventsOfType(const std::vector<nlohmann::json>& events,
                                         const std::string& type);

}  // namespace vantorel::testing
