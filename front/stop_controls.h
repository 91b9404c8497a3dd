// The two ways a host ends a dictation: a "stop" line on standard input (or,
// in microphone mode, the end of standard input), and SIGTERM or SIGINT.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "session/dictation_session.h"

namespace vantorel {

// Main thread, before the main queue runs. On SIGTERM and SIGINT the handler,
// on the main queue, stops capture, cancels the task and exits with status 0
// without writing an event, whatever the session is doing, and without
// waiting for events the host has not read.
void watchTermination(std::shared_ptr<DictationSession> session, MainQueue& mainQueue,
                      Process& process);

// Starts a detached thread that reads standard input and queues a stop request
// on the main queue for every "stop" line, and at end of input in microphone
// mode. The thread holds the session and reads nothing of it but `inputFile`.
void watchStdin(std::shared_ptr<DictationSession> session, MainQueue& mainQueue);

// Lines longer than this (without their line feed) are read to their end
// without being kept, and ignored.
inline constexpr std::size_t kLongestInputLine = 64 * 1024;

// Reads `fd` line by line until end of input (a read of 0 bytes) or a read
// error, calling `onStopLine` for every stop line. A last line without a line
// feed counts. A non-blocking `fd` is waited on while it has nothing to read.
void readStopLines(int fd, const std::function<void()>& onStopLine);

// `line` without the Unicode white space (White_Space, line separators
// included) at either end. `line` is UTF-8.
std::string_view trimWhiteSpace(std::string_view line);

// The line reads "stop" once trimmed: exactly, case-sensitive.
bool isStopLine(std::string_view line);

}  // namespace vantorel
