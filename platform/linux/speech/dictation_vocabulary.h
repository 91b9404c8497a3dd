// The language model of a decoder, with the words a dictating person says
// that a model trained on written text makes rare: the names of marks
// ("comma", "new paragraph"). Each mark is a word of its own
// (spoken_marks.h), with a probability of its own wherever it may be said.
//
// The words go into the dictionary and the model before the decoder's search
// is made from them: the search sizes its tables by the dictionary when it is
// made, and this version of PocketSphinx does not resize them all for words
// added later. Any thread, on a decoder no other thread uses.
#pragma once

struct ps_decoder_s;

namespace vantorel::linux_platform {

// Reads the language model at `path` into `decoder`, which was made without
// one, adds the spoken marks, and makes the decoder's own search from it and
// selects it. False when the model cannot be read or the search not made.
// Safe to leave by the longjmp of a fatal engine error: only plain C objects
// live in its frames.
bool loadLanguageModelWithMarks(ps_decoder_s* decoder, const char* path);

}  // namespace vantorel::linux_platform
