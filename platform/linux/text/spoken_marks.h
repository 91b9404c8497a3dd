// The marks a person dictates by name ("comma", "new paragraph", ...): the
// decoder's word for each (dictation_vocabulary.h adds them to every decoder),
// what it is said as, and how it is written (speech_text.h). Plain data; any
// thread.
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
    // The decoder's word: "mark:" and the spoken words joined by '-'. A word
    // of its own, so that the language model gives the mark a probability
    // of its own wherever it may be said, and a phrase ("question mark")
    // costs no more than a word.
    const char* token;
    const char* spoken;  // the words said, as the dictionary spells them
    const char* phones;  // its pronunciation in the model's phone set
    const char* written;
    MarkKind kind;
    // How likely a dictating person is to say it where the language model
    // expects a sentence could end, against that end.
    double share;
};

// Every spoken mark, once per way of saying it.
std::span<const SpokenMark> spokenMarks();

// The mark whose decoder word is `token`; null for any other word.
const SpokenMark* spokenMarkOf(std::string_view token);

}  // namespace vantorel::linux_platform
