/*
 * Checks how an Error is classified and put into words, with two tables walked row by row. Both
 * classifiers get the same error and are compared separately, because one error can be disabled
 * and benign at once. The description is checked in a table of its own, as exact text.
 */
#include "events/error_mapping.h"

#include <vector>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

constexpr const char* kAssistant = "kAFAssistantErrorDomain";

TEST(ErrorMapping, ClassifiesByTheTable) {
    struct Case {
        Error error;
        bool disabled;
        bool benign;
    };
    // Code 1101 counts as disabled under the assistant domain alone, while the phrase "dictation
    // is disabled", or its plural with "are", counts under any domain and in any letter case.
    // Benign is decided by domain and code together, so 1110 from "com.other" is not benign.
    const std::vector<Case> cases = {
        {{kAssistant, 1101, "Something went wrong"}, true, false},
        {{"com.other", 1101, "Something went wrong"}, false, false},
        {{"com.other", 5, "Dictation is disabled"}, true, false},
        {{"com.other", 5, "SIRI AND DICTATION ARE DISABLED."}, true, false},
        {{"", 0, "because dIcTaTiOn Is DiSaBlEd now"}, true, false},
        {{kAssistant, 1110, "Dictation is disabled"}, true, true},
        {{kAssistant, 1110, "No speech detected"}, false, true},
        {{kAssistant, 216, ""}, false, true},
        {{kAssistant, 301, "Recognition request was canceled"}, false, true},
        {{"com.other", 1110, ""}, false, false},
        {{"com.other", 216, ""}, false, false},
        {{"com.other", 301, ""}, false, false},
        {{"kafassistanterrordomain", 1110, ""}, false, false},  // case matters in the domain
        {{"kafassistanterrordomain", 1101, ""}, false, false},
        {{kAssistant, 1100, ""}, false, false},
        {{kAssistant, -1110, ""}, false, false},
        {{kAssistant, 1, "dictation disabled"}, false, false},
        {{kAssistant, 1, "dictation  is disabled"}, false, false},
        // Full lower-casing turns U+0130 into "i" and a combining dot: no phrase.
        {{kAssistant, 1, "D\xC4\xB0" "CTATION IS DISABLED"}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.domain + " " + std::to_string(c.error.code) + " '" +
                     c.error.localizedDescription + "'");
        EXPECT_EQ(ErrorMapping::isDictationDisabled(c.error), c.disabled);
        EXPECT_EQ(ErrorMapping::isBenign(c.error), c.benign);
    }
}

TEST(ErrorMapping, DescribesDomainAndSignedCode) {
    struct Case {
        Error error;
        const char* text;
    };
    // The message is left out of the description. INT64_MIN has no positive counterpart in 64
    // bits, so printing it by negating first would overflow. An empty domain still keeps both
    // spaces around it.
    const std::vector<Case> cases = {
        {{kAssistant, 1110, "ignored"}, "recognition error kAFAssistantErrorDomain 1110"},
        {{"pulse", -1, ""}, "recognition error pulse -1"},
        {{"pulse", 0, ""}, "recognition error pulse 0"},
        {{"x", INT64_MIN, ""}, "recognition error x -9223372036854775808"},
        {{"", 7, ""}, "recognition error  7"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorMapping::describe(c.error), c.text);
}

}  // namespace
}  // namespace vantorel
