// Turning decoder hypotheses into the text that people read. Without
// punctuation asked for, the words as the decoder heard them (no filler or
// noise tokens, no alternate-pronunciation markers, a spoken mark as the
// words said). With it, as a writer puts them:
//
// - spoken marks (spoken_marks.h) as the mark: "comma" after a word is a
//   comma attached to it, "new paragraph" a blank line, and the word after an
//   end mark or a line break starts a sentence;
// - a pause inside the utterance long enough for a comma gives one, between
//   words a comma may stand between;
// - an ended utterance ends in "?" when it is a question (it opens with a
//   question word and a verb, or an auxiliary and its subject: "where is",
//   "can you"), else in "." unless it ends in a spoken mark;
// - capitals at the start of each sentence, for "I" and its forms, for names
//   (proper_names.h), after a title ("Mr.", "Dr."), and after an open quote;
// - numbers in digits where a writer would put them (written_numbers.h).
//
// An utterance is written on its own, as if the text began there;
// TextContinuation then joins it to the text before. Each written token is
// one segment whose duration is the sum of its words' ("Mr." holds "mr";
// "well-known" holds "well", "hyphen" and "known"; "apples," holds "apples"
// and "comma"). Pure functions and a plain class; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vantorel::linux_platform {

// True for the decoder's non-words: "<s>", "</s>", "<sil>", "[NOISE]",
// "++GARBAGE++" and the like.
bool isFillerToken(std::string_view token);

// "read(2)" -> "read"; other words unchanged.
std::string withoutAlternateMarker(std::string_view token);

// The spoken words of a hypothesis (tokens separated by blanks).
std::vector<std::string> spokenWords(std::string_view hypothesis);

// A word as the decoder heard it, and when: seconds on a clock the words of
// an utterance share. The silence between two words (end of one to start of
// the next) is the speaker's pause.
struct HeardWord {
    std::string word;  // the dictionary's spelling, a spoken mark's decoder word included
    double start = 0;
    double end = 0;
};

struct WrittenToken {
    std::string text;
    double seconds = 0;  // the time of the words it was written from
};

// The pause inside an utterance from which a comma is written, in seconds.
// Measured on the dev set's read speech whose references have commas, between
// words heard right: on the speakers tuned on, 0.25 s wrote the commas best
// (F1 0.74; 0.1 to 0.2 s 0.73 with more wrong ones, 0.3 s 0.46), and 0.67 on
// those held out. The decoder often gives a speaker's pause to the word
// before it, or hears a short word in it, so shorter pauses tell little.
inline constexpr double kCommaPauseSeconds = 0.25;

// The utterance's words as shown. `ended`: the utterance is over, and gets
// its end mark; a hypothesis still growing does not.
std::vector<WrittenToken> writeWords(const std::vector<HeardWord>& words, bool punctuate, bool ended);

// The tokens as one text: a space between two, none before a line break;
// an empty token adds nothing.
std::string joinTokens(const std::vector<WrittenToken>& tokens);

// The first word of a text that goes on with a sentence left open, without
// the capital it had only for starting one: not a name, "I", an acronym, a
// title, or a word after an open quote or a line break. `token` is a written
// token ("Hello," -> "hello,").
void continueSentence(std::string& token);

// Joins utterances, each written on its own, into one text, in the order they
// are shown: the first word of an utterance that goes on with a sentence
// left open (after a spoken comma, colon, dash, ...) loses the capital it
// had only for starting one, and a line break said at the end of an
// utterance opens the next one instead, so that the next line does not start
// with the space the session puts between utterances. Used by whoever
// delivers a task's results in order, on one thread at a time.
class TextContinuation {
public:
    // `result` as writeWords or writeModelText (model_text.h) wrote it,
    // becomes the text after the ended utterances given before. It is an
    // ended utterance itself when it carries word durations or is final.
    void continueText(RecognitionResult& result);

private:
    bool sentenceOpen_ = false;
    std::string pendingBreak_;
};

}  // namespace vantorel::linux_platform
