#include "front/options.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace vantorel {
namespace {

// The argument after the first occurrence of `option`, if there is one.
std::optional<std::string> valueOf(const Arguments& arguments, const std::string& option) {
    auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end() || std::next(found) == arguments.end()) return std::nullopt;
    return *std::next(found);
}

bool startsWithBlank(const std::string& text) {
    switch (text.front()) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return true;
        default: return false;
    }
}

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

}  // namespace

bool hasOption(const Arguments& arguments, const std::string& option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
}

std::optional<std::filesystem::path> inputFileURL(const Arguments& arguments) {
    auto value = valueOf(arguments, "--input-file");
    if (!value || value->empty()) return std::nullopt;
    std::error_code error;
    auto absolute = std::filesystem::absolute(*value, error);
    if (error) return std::filesystem::path(*value);
    return absolute;
}

std::optional<double> parseSeconds(const std::string& text) {
    if (text.empty() || startsWithBlank(text)) return std::nullopt;
    char* end = nullptr;
    double value = strtod_l(text.c_str(), &end, cLocale());
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    // A NUL inside the argument cannot come from a command line, but a string
    // with one must not pass as consumed whole.
    if (static_cast<std::size_t>(end - text.c_str()) != text.size()) return std::nullopt;
    return value;
}

double maxSessionSeconds(const Arguments& arguments) {
    auto value = valueOf(arguments, "--max-seconds");
    if (!value) return kDefaultMaxSeconds;
    auto seconds = parseSeconds(*value);
    if (!seconds || std::isnan(*seconds) || !(*seconds > 0)) return kDefaultMaxSeconds;
    return *seconds;
}

}  // namespace vantorel
