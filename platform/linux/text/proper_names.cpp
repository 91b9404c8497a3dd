/*
 * Finds the usual spelling of a lower-case word by binary search in a sorted table compiled into
 * the program. The search and the equality test after it share one comparison, so both see the
 * same order.
 */
#include "platform/linux/text/proper_names.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace vantorel::linux_platform {
namespace {

// Sorted by their lower-case spelling.
constexpr std::string_view kNames[] = {
#include "proper_name_table.inc"
};

// Only `name` is lowered here, so a `word` with a capital letter matches nothing.
int compareLowerCase(std::string_view name, std::string_view word) {
    const std::size_t common = std::min(name.size(), word.size());
    for (std::size_t i = 0; i < common; ++i) {
        const auto left = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name[i])));
        const auto right = static_cast<unsigned char>(word[i]);
        if (left != right) return left < right ? -1 : 1;
    }
    return name.size() == word.size() ? 0 : name.size() < word.size() ? -1 : 1;
}

}  // namespace

std::optional<std::string_view> properName(std::string_view word) {
    const auto found = std::lower_bound(std::begin(kNames), std::end(kNames), word,
                                        [](std::string_view name, std::string_view key) {
                                            return compareLowerCase(name, key) < 0;
                                        });
    // The search stops at the first entry not below `word`, which may be a longer or later one.
    if (found == std::end(kNames) || compareLowerCase(*found, word) != 0) return std::nullopt;
    return *found;
}

}  // namespace vantorel::linux_platform
