// The event stream on standard output: one compact JSON object per line, keys
// sorted, slashes unescaped. Safe to call from any thread: each line is
// written and flushed whole under one lock.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace vantorel {

using EventValue = std::variant<std::string, bool, double>;
using Event = std::map<std::string, EventValue>;

namespace Emitter {

// Writes `event` as one line. An event that cannot be serialised, or whose
// text is not valid UTF-8, is dropped silently. Write errors are ignored.
void emit(const Event& event);

// Writes {"level":r,"type":"level"} with `value` rounded to hundredths,
// halves away from zero.
void level(double value);

// The serialised line without its line feed, or none when it would be dropped.
std::optional<std::string> serialise(const Event& event);

// Sends events to `stream` instead of standard output (tests only).
void redirectForTesting(std::FILE* stream);

}  // namespace Emitter
}  // namespace vantorel
