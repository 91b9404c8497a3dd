// The written text of a speech segment as a neural model transcribed it
// ("Dear Sue, comma. New paragraph. See you at twenty-five past 3."). Such a
// model writes its own punctuation, capitals and, most of the time, digits;
// those stay as it wrote them. What it cannot know is what a dictating
// person means by a mark said by name, and it writes some numbers as words.
// So:
//
// - a mark said by name (spoken_marks.h: "comma", "period", "new paragraph",
//   ...) is written as the mark, attached to the word before, in place of the
//   model's own mark beside it: "Sue, comma." -> "Sue,", "day. Period." ->
//   "day.", "well hyphen known" -> "well-known", "waited, dash, and" ->
//   "waited—and", "New paragraph. See" -> a blank line and "See";
// - the word after a spoken end mark or line break starts with a capital;
//   the word after a spoken comma, semicolon, colon, hyphen or dash goes on
//   in lower case when the model capitalised it only for the sentence it
//   began there ("Hello. Comma. How are you?" -> "Hello, how are you?"),
//   and keeps the capital of a name, "I" or an acronym;
// - a mark's words stay words where they are no mark: after "a", "the",
//   "this", ... ("a comma", "the new line of"), before "of" ("a period of
//   time"), a one-word mark the model wrote with a capital inside a sentence
//   ("Colon", a name), and "period" in the middle of a sentence without a
//   pause the model heard ("the trial period ended");
// - numbers the model wrote as words are written by written_numbers.h's
//   rules ("twenty-five" -> "25", "five" stays), never across its marks;
//   numbers in digits stay.
//
// A segment is written on its own, as if the text began there, and joined
// to the text before by TextContinuation (speech_text.h). A line break said
// at its end is left at the end of its last token, and a segment of nothing
// but a line break is one token of the break alone, which TextContinuation
// puts before the next segment. A mark with no word before it in the
// segment ("Comma." alone, or opening the segment) has nothing to attach to
// and is left out.
//
// The model gives no times for its words: each written token gets a share of
// the segment's duration in proportion to the letters of the model's words
// it was written from, a spoken mark's words included. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/text/speech_text.h"

namespace vantorel::linux_platform {

// `text`: one segment as the model wrote it. `seconds`: the segment's
// duration, shared among the tokens (their sum). No tokens for a segment
// that writes nothing (blank, or only marks with nothing to attach to).
std::vector<WrittenToken> writeModelText(std::string_view text, double seconds);

// The model's text without the loop it sometimes falls into at the end of a
// piece: a phrase of three words or more said over and over to the end ("...
// beyond the horizon. And its two ends beyond the horizon. And its two ends
// beyond the horizon. And its two"), heard once. A phrase must stand three
// times in a row, the last one perhaps cut short, to count as a loop: people
// repeat themselves twice, rarely three times. Anything else unchanged.
std::string withoutRepeatedEnding(std::string_view text);

}  // namespace vantorel::linux_platform
