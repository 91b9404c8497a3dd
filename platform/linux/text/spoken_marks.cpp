/*
 * Holds the dictated marks in one constant table and gives it out whole or one entry at a time.
 * What callers get refers to the table's own entries, which last as long as the program.
 */
#include "platform/linux/text/spoken_marks.h"

#include <array>

namespace vantorel::linux_platform {
namespace {

// Several entries may share a written form, as "period" and "full stop" do, so only the token
// tells them apart.
constexpr std::array kMarks = {
    SpokenMark{"mark:comma", "comma", ",", MarkKind::pause},
    SpokenMark{"mark:colon", "colon", ":", MarkKind::pause},
    SpokenMark{"mark:semicolon", "semicolon", ";", MarkKind::pause},
    SpokenMark{"mark:period", "period", ".", MarkKind::sentenceEnd},
    SpokenMark{"mark:full-stop", "full stop", ".", MarkKind::sentenceEnd},
    SpokenMark{"mark:question-mark", "question mark", "?", MarkKind::sentenceEnd},
    SpokenMark{"mark:exclamation-mark", "exclamation mark", "!", MarkKind::sentenceEnd},
    SpokenMark{"mark:exclamation-point", "exclamation point", "!", MarkKind::sentenceEnd},
    SpokenMark{"mark:new-line", "new line", "\n", MarkKind::lineBreak},
    SpokenMark{"mark:new-paragraph", "new paragraph", "\n\n", MarkKind::lineBreak},
    SpokenMark{"mark:open-quote", "open quote", "\"", MarkKind::openQuote},
    SpokenMark{"mark:close-quote", "close quote", "\"", MarkKind::closeQuote},
    SpokenMark{"mark:hyphen", "hyphen", "-", MarkKind::hyphen},
    SpokenMark{"mark:dash", "dash", "\u2014", MarkKind::dash},
};

}  // namespace

std::span<const SpokenMark> spokenMarks() { return kMarks; }

// The whole name must match, prefix included: "mark:comma" finds the comma, "comma" gives null.
const SpokenMark* spokenMarkOf(std::string_view token) {
    for (const auto& mark : kMarks) {
        if (token == mark.token) return &mark;
    }
    return nullptr;
}

}  // namespace vantorel::linux_platform
