#include "events/error_mapping.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace vantorel::ErrorMapping {
namespace {

constexpr std::array<std::string_view, 2> kDisabledPhrases = {"dictation are disabled",
                                                              "dictation is disabled"};
constexpr std::int64_t kDisabledCode = 1101;
constexpr std::array<std::int64_t, 3> kBenignCodes = {1110, 216, 301};

// Lower-cases ASCII letters only. For finding the phrases above this gives the
// same answers as the full Unicode lower-case mapping: the only other letters
// that map to ASCII are U+212A (to "k", in no phrase) and U+0130 (to "i"
// followed by U+0307, which breaks the phrase either way).
std::string lowerCased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

}  // namespace

bool isDictationDisabled(const Error& error) {
    const std::string description = lowerCased(error.localizedDescription);
    for (auto phrase : kDisabledPhrases) {
        if (description.find(phrase) != std::string::npos) return true;
    }
    return error.domain == kAssistantErrorDomain && error.code == kDisabledCode;
}

bool isBenign(const Error& error) {
    if (error.domain != kAssistantErrorDomain) return false;
    return std::find(kBenignCodes.begin(), kBenignCodes.end(), error.code) != kBenignCodes.end();
}

std::string describe(const Error& error) {
    return "recognition error " + error.domain + " " + std::to_string(error.code);
}

}  // namespace vantorel::ErrorMapping
