// How a decoder searches an utterance. Its own search (`Search::full`) is
// made from the configuration it was loaded with, which depends on the audio
// it is for:
//
//   file  the engine's own configuration: the lexicon-tree search while the
//         audio comes, then, when the utterance ends, a flat search and a
//         best-path search over the words it found. A file's words are the
//         engine's own decoder's.
//   live  the same with at most 5000 active HMMs per frame instead of 30000:
//         on every recording of speech with a transcript that the Debian
//         packages hold (25 of them, clear, 30 dB too quiet and muffled:
//         238 words) the words are the same on 23, and 56.3% of the words
//         are wrong where the engine gets 55.9% wrong, for a third less work
//         in all and half at the start of each utterance's speech, where
//         every word may begin and the search is widest; so the words keep
//         up with the speaker from the first one, and the passes at an
//         utterance's end, which search only the words the first pass found,
//         are short enough to wait for after a stop. (10000 gives the very
//         same words on all 25, for a sixth less work.)
//
// Either can also run `Search::quick`: at most 3000 active HMMs per frame in
// the first pass, with the same passes at the utterance's end; a third less
// work in the first pass than the live search, and on the same speech 59.7%
// of the words wrong (the same words as the engine's on 18 of the 25), so it
// is for a task that has fallen behind. It is made the first time an
// utterance asks for it (about a quarter of a second of CPU, and some 30 MB
// for its lexicon tree), so that a decoder that keeps up never pays for it.
//
// Plain functions on a decoder the caller holds, between utterances (no
// utterance open); any thread.
#pragma once

struct ps_decoder_s;
struct cmd_ln_s;

namespace vantorel::linux_platform {

enum class DecoderAudio { file, live };
enum class Search { full, quick };

// Sets the configuration a decoder is loaded from (ps_init) for `audio`.
void configureFor(cmd_ln_s* config, DecoderAudio audio);

// Opens an utterance (ps_start_utt) that runs `search`. Returns the search it
// runs: the full one when the quick one could not be made.
Search startUtterance(ps_decoder_s* decoder, Search search);

}  // namespace vantorel::linux_platform
