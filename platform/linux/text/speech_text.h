// The pieces of a written transcript and their joining. Each piece of speech
// is written on its own, as if the text began there (model_text.h), as
// tokens: each one segment of the result, with the time of the words it was
// written from. TextContinuation then joins it to the text before. Pure
// functions and a plain class; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace vantorel::linux_platform {

struct WrittenToken {
    std::string text;
    double seconds = 0;  // the time of the words it was written from
};

// The tokens as one text: a space between two, none before a line break;
// an empty token adds nothing.
std::string joinTokens(const std::vector<WrittenToken>& tokens);

// The first word of a text that goes on with a sentence left open, without
// the capital it had only for starting one: not a name, "I", an acronym, a
// title, or a word after an open quote or a line break. `token` is a written
// token ("Hello," -> "hello,").
void continueSentence(std::string& token);

// Joins pieces, each written on its own, into one text, in the order they
// are shown: the first word of a piece that goes on with a sentence left
// open (after a spoken comma, colon, dash, ...) loses the capital it had
// only for starting one, and a line break said at the end of a piece opens
// the next one instead, so that the next line does not start with the space
// the session puts between utterances. Used by whoever delivers a task's
// results in order, on one thread at a time.
class TextContinuation {
public:
    // `result`, its segments the tokens writeModelText (model_text.h) wrote,
    // becomes the text after the ended utterances given before. It is an
    // ended utterance itself when it carries word durations or is final.
    void continueText(RecognitionResult& result);

private:
    bool sentenceOpen_ = false;
    std::string pendingBreak_;
};

}  // namespace vantorel::linux_platform
