// The lines for people that the program writes to standard error: an error in
// plain words after the line hosts match on, a warning about a problem the
// run goes on with, and the warning about an unknown option. Each is one line
// (failureLines: two, with their line ends). In a file name, an option or a
// backend's detail, control characters (C0, DEL, C1) and bytes that are not
// UTF-8 are written as C escapes ("\n", "\x1b") and a backslash as "\\", so
// a hostile name can neither add lines, nor drive a terminal, nor pass for an
// escape.
// Pure functions, safe on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vantorel::Diagnostics {

// What `error` means, for the person reading standard error, after its line
// "recognition error DOMAIN CODE" or "start failed: DOMAIN CODE". Errors of
// reading the input file name `inputFile` when there is one; where the backend's
// description adds to the words (the decoder's or sound server's reason), it
// follows in parentheses. An error of an unknown domain or code is "an
// unexpected error" with its description.
std::string plainWords(const Error& error, const std::optional<std::filesystem::path>& inputFile);

// "start failed: DOMAIN CODE": the microphone, or the run itself, could not
// start.
std::string startFailedLine(const Error& error);

// "download failed: DOMAIN CODE": --download-model could not fetch a setup.
std::string downloadFailedLine(const Error& error);

// `text` on one line as the other lines write names: control characters and
// bytes that are not UTF-8 as C escapes, a backslash doubled.
std::string oneLine(std::string_view text);

// The two lines, each with its line end, that come before an "error" event
// with the code "failed": `firstLine` ("recognition error DOMAIN CODE" or the
// start-failed line), which hosts match on, then `error` in plain words.
std::string failureLines(std::string_view firstLine, const Error& error,
                         const std::optional<std::filesystem::path>& inputFile);

// "warning: " and `error` in plain words: a problem that the run goes on
// with, such as an input file cut short.
std::string warningLine(const Error& error, const std::optional<std::filesystem::path>& inputFile);

// "warning: the time limit ended the input file ... before its end": the
// limit of `maxSeconds` from "ready" stopped the transcription of
// `inputFile`, which ends "stopped" as if a host had asked for it.
std::string timeLimitWarning(double maxSeconds, const std::filesystem::path& inputFile);

// "ignoring unknown option OPTION".
std::string unknownOptionWarning(std::string_view option);

}  // namespace vantorel::Diagnostics
