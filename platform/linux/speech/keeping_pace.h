// How a live task keeps pace with its speaker: which search each utterance
// runs (decoder_search.h). The full search is the rule; an utterance that
// starts while the task is behind, or while the full search has been seen to
// decode slower than the speaker speaks, takes the quick one, whose narrower
// first pass does a third less work while the speech comes; the full one
// comes back once the task has caught up and would keep up with room to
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
    // longer than this.
    double behindSeconds = 1.0;
    // The full search is too slow for the speaker above this pace.
    double slowestFullPace = 0.9;
    // Caught up: no more audio than this waits, and the full search's pace
    // would be at most `fullPaceToComeBack`.
    std::size_t caughtUpSamples = 4000;
    double fullPaceToComeBack = 0.7;
    // The full search's pace until one of the searches has been seen: real
    // time, so that audio which piled up while the model loaded on a busy
    // machine is met with the quick search (a quiet machine loads the model
    // in half a second).
    double unmeasuredFullPace = 1.0;
    // The start of an utterance's speech is the dearest part (every word may
    // begin there): its first 0.3 s take a quiet machine about one second
    // per second of speech, three times the average. Above this, the full
    // search cannot keep up with the rest of the utterance either.
    double slowestSpeechStartPace = 2.0;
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

    // An utterance of the full search whose speech began at this pace
    // (`seconds` over `frames` at `frameRate`) is better started again with
    // the quick search.
    bool speechStartTooSlow(double seconds, int frames, double frameRate) const;

    // The full search's pace: seen, or derived from the quick one's (whichever
    // ran last counts first); none before either has decoded speech.
    std::optional<double> fullPace(Search current) const;

private:
    struct Measure {
        double secondsPerSecond = -1;  // none yet
        bool known() const { return secondsPerSecond >= 0; }
    };

    double expectedFullPace(Search current) const;

    const PaceSettings settings_;
    Measure full_;
    Measure quick_;
};

}  // namespace vantorel::linux_platform
