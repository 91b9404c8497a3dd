/*
 * Answers questions about the command line by searching the plain argument list anew each time; no
 * parsed state is kept. Options are found by exact text, and values are taken from the next
 * position without looking at what they are. Bad seconds fall back to a default, while an input
 * file option without a usable path is turned into an error for the caller to report.
 */
#include "front/options.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <locale.h>

namespace vantorel {
namespace {

// The argument after the first occurrence of `option`, if there is one.
std::optional<std::string> valueOf(const Arguments& arguments, const std::string& option) {
    // Only the first occurrence counts: with "--model a --model b" the value is "a", and an option
    // in last place has none.
    auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

constexpr std::array<std::string_view, 5> kFlagOptions = {"--check", "--help", "-h", "--version", "--list-models"};
// "--download-model" takes the next argument as its name when there is one.
constexpr std::array<std::string_view, 4> kValueOptions = {"--input-file", "--max-seconds", "--model",
                                                           "--download-model"};

bool isOneOf(std::string_view argument, const auto& options) {
    return std::find(options.begin(), options.end(), argument) != options.end();
}

// Needs a text that is not empty, which parseSeconds checks first. The test exists because strtod
// itself skips leading white space and would accept " 5".
bool startsWithBlank(const std::string& text) {
    switch (text.front()) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return true;
        default: return false;
    }
}

// Created once on first use and kept for the rest of the process. With it the decimal separator is
// always a point, so "1.5" is not cut short under a locale that uses a comma.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

}  // namespace

bool hasOption(const Arguments& arguments, const std::string& option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

std::vector<std::string> unknownOptions(const Arguments& arguments) {
    std::vector<std::string> unknown;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        // In "--model --foo --bar" the value "--foo" is skipped and only "--bar" is reported. The
        // end check keeps the iterator in range when the option comes last.
        if (isOneOf(*argument, kValueOptions)) {
            // Whatever follows is this option's value, even "--something".
            if (std::next(argument) != arguments.end()) ++argument;
            continue;
        }
        // A lone "-" is not taken for an option.
        const bool looksLikeOption = argument->size() > 1 && argument->front() == '-';
        if (looksLikeOption && !isOneOf(*argument, kFlagOptions)) unknown.push_back(*argument);
    }
    return unknown;
}

std::optional<std::filesystem::path> inputFileURL(const Arguments& arguments) {
    auto value = valueOf(arguments, "--input-file");
    if (!value || value->empty()) return std::nullopt;
    std::error_code error;
    auto absolute = std::filesystem::absolute(*value, error);
    // If the working directory cannot be resolved, the path is passed on as given.
    if (error) return std::filesystem::path(*value);
    return absolute;
}

std::optional<Error> inputFileProblem(const Arguments& arguments) {
    // Checked first because valueOf gives none both for an absent option and for one in last
    // place, and only the latter is a problem.
    if (!hasOption(arguments, "--input-file")) return std::nullopt;
    auto value = valueOf(arguments, "--input-file");
    if (!value) return Error{"vantorel-dictation", kNoInputFileCode, "--input-file is its last argument"};
    if (value->empty())
        return Error{"vantorel-dictation", kNoInputFileCode, "the path after --input-file is empty"};
    return std::nullopt;
}

std::optional<double> parseSeconds(const std::string& text) {
    if (text.empty() || startsWithBlank(text)) return std::nullopt;
    char* end = nullptr;
    double value = strtod_l(text.c_str(), &end, cLocale());
    // No digits at all ("abc") or leftover text ("30s") is refused, while forms strtod knows, such
    // as "1e3", "inf" and "nan", pass.
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    // A NUL inside the argument cannot come from a command line, but a string
    // with one must not pass as consumed whole.
    if (static_cast<std::size_t>(end - text.c_str()) != text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> modelValue(const Arguments& arguments) { return valueOf(arguments, "--model"); }

std::optional<std::string> downloadModelName(const Arguments& arguments) {
    if (!hasOption(arguments, "--download-model")) return std::nullopt;
    return valueOf(arguments, "--download-model").value_or("default");
}

double maxSessionSeconds(const Arguments& arguments) {
    auto value = valueOf(arguments, "--max-seconds");
    if (!value) return kDefaultMaxSeconds;
    auto seconds = parseSeconds(*value);
    // "0", "-5", "abc" and "nan" all give 300, but "inf" is above 0 and is returned, so callers
    // must cope with an infinite limit.
    if (!seconds || std::isnan(*seconds) || !(*seconds > 0)) return kDefaultMaxSeconds;
    return *seconds;
}

}  // namespace vantorel
