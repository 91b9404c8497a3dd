// The event stream on standard output: one compact JSON object per line, keys
// sorted, slashes unescaped. Safe to call from any thread: each line goes out
// whole, and lines of kept events ("ready", "error", "end", "available") go
// out in the order in which they were emitted.
//
// Emitting never waits on the host: lines go to the event writer
// (event_writer.h), whose own thread writes them. While the host does not
// read, "level" events are dropped and a waiting "partial" gives way to the
// newer one. Before the process exits, `flush` gives the host a bounded time
// to take what is left, so the closing event reaches a host that reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace vantorel {

// Counts (bytes) are whole numbers, written without a fraction.
using EventValue = std::variant<std::string, bool, double, std::uint64_t>;
using Event = std::map<std::string, EventValue>;

namespace Emitter {

// How long the closing event waits for a host that does not read before the
// process exits anyway.
inline constexpr std::chrono::milliseconds kClosingPatience{2000};

// Hands `event` over as one line. An event that cannot be serialised, or
// whose text is not valid UTF-8, is dropped silently. Write errors are ignored.
void emit(const Event& event);

// Emits {"level":r,"type":"level"} with `value` rounded to hundredths,
// halves away from zero.
void level(double value);

// Waits until every event emitted so far has been written, at most
// `patience`; true when nothing is left. Any thread; the exit paths call it
// after their last event.
bool flush(std::chrono::milliseconds patience = kClosingPatience);

// The serialised line without its line feed, or none when it would be dropped.
std::optional<std::string> serialise(const Event& event);

// Sends events to `stream` instead of standard output, written at once by the
// emitting thread and never dropped (tests of the callers only); null goes
// back to standard output.
void redirectForTesting(std::FILE* stream);

}  // namespace Emitter
}  // namespace vantorel
