// The two searches a decoder can run an utterance with:
//
//   full   the engine's own configuration, every pass: the lexicon-tree
//          search while the audio comes, then, when the utterance ends, a
//          flat search and a best-path search over the words it found (about
//          a fifth of the first pass's time again, all at the utterance's end)
//   quick  the first pass alone, with at most 3000 active HMMs per frame
//          instead of 30000: about half the work while the audio comes and
//          nothing at the end; on the recorded speech of the tests as many
//          words right, but a narrower search can miss words in harder audio
//
// The quick search is made the first time an utterance asks for it (about a
// quarter of a second of CPU, and some 30 MB for its lexicon tree), so that a
// decoder that always keeps up never pays for it.
//
// Plain functions on a decoder the caller holds, between utterances (no
// utterance open); any thread.
#pragma once

struct ps_decoder_s;

namespace vantorel::linux_platform {

enum class Search { full, quick };

// Opens an utterance (ps_start_utt) that runs `search`. Returns the search it
// runs: the full one when the quick one could not be made.
Search startUtterance(ps_decoder_s* decoder, Search search);

}  // namespace vantorel::linux_platform
