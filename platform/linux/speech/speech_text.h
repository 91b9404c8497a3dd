// Turning decoder hypotheses into the text that people read: no filler or
// noise tokens, no alternate-pronunciation markers, and, when asked for,
// sentence case, a capital "I" and a full stop at the end of an utterance.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::linux_platform {

// True for the decoder's non-words: "<s>", "</s>", "<sil>", "[NOISE]",
// "++GARBAGE++" and the like.
bool isFillerToken(std::string_view token);

// "read(2)" -> "read"; other words unchanged.
std::string withoutAlternateMarker(std::string_view token);

// The spoken words of a hypothesis (tokens separated by blanks).
std::vector<std::string> spokenWords(std::string_view hypothesis);

// The words as shown: with `punctuate`, the first word capitalised, "i" and
// its contractions as "I", and when `utteranceEnded` a full stop after the
// last word. Without `punctuate`, the words as they are.
std::vector<std::string> formatWords(std::vector<std::string> words, bool punctuate,
                                     bool utteranceEnded);

}  // namespace vantorel::linux_platform
