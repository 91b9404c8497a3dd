// The command line: "--check", "--input-file PATH", "--max-seconds N",
// "--model NAME|DIR", the model commands "--list-models" and
// "--download-model [NAME]", and "--help" ("-h") and "--version", which only
// print a text.
// An option is a whole argument equal to its text; its value is the argument
// right after the first occurrence, whatever that argument is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantorel {

using Arguments = std::vector<std::string>;

constexpr double kDefaultMaxSeconds = 300;

// Whether `option` occurs anywhere among `arguments`.
bool hasOption(const Arguments& arguments, const std::string& option);

// The value of "--input-file" as an absolute path (relative paths resolved
// against the working directory), or none when the option is absent, last, or
// has an empty value.
std::optional<std::filesystem::path> inputFileURL(const Arguments& arguments);

// Why "--input-file" names no file although it is there: it is the last
// argument, or its value is empty. None when it names a file or is absent.
// Domain "vantorel-dictation", code kNoInputFileCode.
std::optional<Error> inputFileProblem(const Arguments& arguments);
inline constexpr int kNoInputFileCode = 2;

// The value of "--max-seconds" when it is a number above 0, else 300.
double maxSessionSeconds(const Arguments& arguments);

// The value of "--model", if it has one (it may be empty).
std::optional<std::string> modelValue(const Arguments& arguments);

// The name after "--download-model", or "default" when it is the last
// argument. None when the option is absent.
std::optional<std::string> downloadModelName(const Arguments& arguments);

// The arguments that look like options (a "-" and more) but are none of ours
// and no option's value, in their order, once per occurrence. The run goes on
// without them; the caller warns about each.
std::vector<std::string> unknownOptions(const Arguments& arguments);

// strtod in the C locale, whatever the process locale is. A number only when
// the text is not empty, does not start with white space and is consumed whole.
std::optional<double> parseSeconds(const std::string& text);

}  // namespace vantorel
