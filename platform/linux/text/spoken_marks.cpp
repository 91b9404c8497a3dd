#include "platform/linux/text/spoken_marks.h"

#include <array>

namespace vantorel::linux_platform {
namespace {

// Measured on sentences dictated with marks (flite's voices) for how often
// the marks are heard, and on the recordings of the dev set, where none is
// said, for how often one is heard all the same: "comma" more than the
// others, which are hardly ever heard where they are not said.
constexpr double kCommaShare = 0.03;
constexpr double kPauseShare = 0.01;
constexpr double kShare = 0.01;

// The pronunciations are the dictionary's for the words said ("close" as the
// verb), in a row.
constexpr std::array kMarks = {
    SpokenMark{"mark:comma", "comma", "K AA M AH", ",", MarkKind::pause, kCommaShare},
    SpokenMark{"mark:colon", "colon", "K OW L AH N", ":", MarkKind::pause, kPauseShare},
    SpokenMark{"mark:semicolon", "semicolon", "S EH M IY K OW L AH N", ";", MarkKind::pause, kPauseShare},
    SpokenMark{"mark:period", "period", "P IH R IY AH D", ".", MarkKind::sentenceEnd, kShare},
    SpokenMark{"mark:full-stop", "full stop", "F UH L S T AA P", ".", MarkKind::sentenceEnd, kShare},
    SpokenMark{"mark:question-mark", "question mark", "K W EH S CH AH N M AA R K", "?", MarkKind::sentenceEnd, kShare},
    SpokenMark{"mark:exclamation-mark", "exclamation mark", "EH K S K L AH M EY SH AH N M AA R K", "!",
               MarkKind::sentenceEnd, kShare},
    SpokenMark{"mark:exclamation-point", "exclamation point", "EH K S K L AH M EY SH AH N P OY N T", "!",
               MarkKind::sentenceEnd, kShare},
    SpokenMark{"mark:new-line", "new line", "N UW L AY N", "\n", MarkKind::lineBreak, kShare},
    SpokenMark{"mark:new-paragraph", "new paragraph", "N UW P AE R AH G R AE F", "\n\n", MarkKind::lineBreak, kShare},
    SpokenMark{"mark:open-quote", "open quote", "OW P AH N K W OW T", "\"", MarkKind::openQuote, kShare},
    SpokenMark{"mark:close-quote", "close quote", "K L OW Z K W OW T", "\"", MarkKind::closeQuote, kShare},
    SpokenMark{"mark:hyphen", "hyphen", "HH AY F AH N", "-", MarkKind::hyphen, kShare},
    SpokenMark{"mark:dash", "dash", "D AE SH", "\u2014", MarkKind::dash, kShare},
};

}  // namespace

std::span<const SpokenMark> spokenMarks() { return kMarks; }

const SpokenMark* spokenMarkOf(std::string_view token) {
    for (const auto& mark : kMarks) {
        if (token == mark.token) return &mark;
    }
    return nullptr;
}

}  // namespace vantorel::linux_platform
