// How a decoder searches an utterance: the engine's options each kind of
// audio loads its decoders with, and the quick search a live task takes
// while it is behind its speaker. Every setting and what it was measured to
// do is in decoder_search.cpp (bench/search_front.sh measures them).
//
//   file  the engine's passes with wider beams: the lexicon-tree search
//         while the audio comes, then, when the utterance ends, a flat
//         search and a best-path search over the words it found.
//   live  a narrower first pass, with the same passes at the utterance's
//         end: the words keep up with the speaker from the first one, and
//         those passes, which search only the words the first pass found,
//         are short enough to wait for after a stop.
//
// Either can also run `Search::quick`, narrower still and without the flat
// search at the utterance's end: for a task that has fallen behind. It is made
// the first time an utterance asks for it (about a quarter of a second of CPU,
// and some 30 MB for its lexicon tree), so that a decoder that keeps up never
// pays for it.
//
// Plain functions on a decoder the caller holds, between utterances (no
// utterance open); any thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct ps_decoder_s;
struct cmd_ln_s;

namespace vantorel::linux_platform {

struct ModelFiles;

enum class DecoderAudio { file, live };
enum class Search { full, quick };

// Options of the engine as its command line spells them, {"-maxhmmpf",
// "5000"}: what differs from its defaults (and from the model's feat.params).
using EngineOptions = std::vector<std::pair<std::string, std::string>>;

struct DecoderConfiguration {
    // What the decoder loads with: its own search, the front end, the
    // acoustic scoring, the language model's weights.
    EngineOptions options;
    // What the quick search changes of those. Only what a search reads when
    // it is made counts: beams, HMMs and words per frame, the penalties, and
    // which passes run at the utterance's end with what weights; the front
    // end, the acoustic scoring and the language model's own weights are the
    // decoder's.
    EngineOptions quick;
};

// The program's configuration for `audio`.
DecoderConfiguration configurationFor(DecoderAudio audio);

// `options` with `changes` made: each option once, the changed value where
// both name it.
EngineOptions withChanges(EngineOptions options, const EngineOptions& changes);

// The configuration a decoder of the model in `files` loads from (ps_init)
// with `options`: the engine's own command line, without the language model,
// which is read after (dictation_vocabulary.h). Null when an option is not
// the engine's or its value does not parse.
cmd_ln_s* loadingConfiguration(const ModelFiles& files, const EngineOptions& options);

// Opens an utterance (ps_start_utt) that runs `search`, with `quick` making
// the quick search the first time it is asked for. Returns the search it
// runs: the full one when the quick one could not be made.
Search startUtterance(ps_decoder_s* decoder, Search search, const EngineOptions& quick);

}  // namespace vantorel::linux_platform
