// How a live task keeps pace with its speaker: which search each utterance
// runs (decoder_search.h). The full search is the rule, and an utterance
// keeps the search it opened with: a busy machine that leaves the task
// behind for a moment costs it no words. Only an utterance that opens while
// the audio waiting would take the full search too long (the backlog has
// grown) takes the quick one, which costs about 0.6 of its CPU; the full
// one comes back once the task has caught up and would keep up with room to
// spare. Audio is never skipped: a task that is behind decodes all of it,
// faster.
//
// "Pace" is wall-clock seconds per second of speech, as measured on the
// worker, so that cores busy with other work count. Plain computation on the
// worker's thread.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/linux/speech/decoder_search.h"

namespace vantorel::linux_platform {

struct PaceSettings {
    // Behind: the audio waiting to be decoded would take the full search
    // longer than this, at its pace as seen.
    double behindSeconds = 1.0;
    // Before any speech has been decoded the pace is not known, and what
    // piled up while the model loaded is mostly the quiet before the first
    // words, which costs the decoder nothing (a busy machine loads the model
    // in up to two seconds): behind only when more than this waits, which
    // holds speech.
    std::size_t unmeasuredBehindSamples = 3 * 16000;
    // Caught up: no more audio than this waits, and the full search's pace
    // would be at most `fullPaceToComeBack`.
    std::size_t caughtUpSamples = 4000;
    double fullPaceToComeBack = 0.7;
};

class PaceKeeper {
public:
    explicit PaceKeeper(PaceSettings settings = {}) : settings_(settings) {}

    // `seconds` spent decoding `samples` of 16 kHz speech with `search`.
    // The last few seconds of speech weigh most.
    void measured(Search search, double seconds, std::size_t samples);

    // The search for an utterance that opens now, after one that ran
    // `current`, with `waitingSamples` read and not yet decoded. Once the end
    // of the audio is seen nothing more comes: the quick search is then
    // taken only for what already waits, never left.
    Search searchFor(Search current, std::size_t waitingSamples, bool endSeen) const;

    // The audio waiting would take the full search longer than the bound
    // (at its pace as seen, or derived from `current`'s).
    bool behind(Search current, std::size_t waitingSamples) const;

    // The full search's pace: seen, or derived from the quick one's (whichever
    // ran last counts first); none before either has decoded speech.
    std::optional<double> fullPace(Search current) const;

private:
    struct Measure {
        double secondsPerSecond = -1;  // none yet
        bool known() const { return secondsPerSecond >= 0; }
    };

    const PaceSettings settings_;
    Measure full_;
    Measure quick_;
};

}  // namespace vantorel::linux_platform
