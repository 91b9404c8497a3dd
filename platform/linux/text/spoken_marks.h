// The marks a person dictates by name ("comma", "new paragraph", ...): a
// name for each, what it is said as, and how it is written (model_text.h).
// Plain data; any thread.
#pragma once

#include <span>
#include <string_view>

namespace vantorel::linux_platform {

enum class MarkKind {
    pause,        // , ; :  the sentence goes on
    sentenceEnd,  // . ? !  the next word starts a sentence
    lineBreak,    // a new line or paragraph, which starts a sentence too
    openQuote,    // written before the next word
    closeQuote,   // written after the word before
    hyphen,       // joins the words on either side: "well-known"
    dash,         // an em dash between the words on either side
};

struct SpokenMark {
    // Its name: "mark:" and the spoken words joined by '-'.
    const char* token;
    const char* spoken;  // the words said, in lower case
    const char* written;
    MarkKind kind;
};

// Every spoken mark, once per way of saying it.
std::span<const SpokenMark> spokenMarks();

// The mark named `token`; null for any other name.
const SpokenMark* spokenMarkOf(std::string_view token);

}  // namespace vantorel::linux_platform
