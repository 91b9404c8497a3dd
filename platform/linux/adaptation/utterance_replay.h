// A second hearing of each utterance of a live task, with its own cepstral
// mean. The model was trained on speech from which each utterance's own mean
// was taken; a live decoder can only subtract the mean of the speech before
// the utterance (of earlier utterances, or of the model's defaults when it
// starts cold), since it hears each frame as it comes. So the task keeps
// each utterance's audio and, once the utterance has ended, decodes it again
// with its front end primed with that audio, as a file's piece is decoded.
//
// The second pass is an utterance of its own on the task's decoder. It runs
// in slices, so that the worker keeps draining its source meanwhile; once it
// is over, the front end is put back as the first pass left it, so the audio
// counts once in what the decoder has learnt, and the next utterance is
// recorded.
//
// Worker thread only; the caller holds the decoder.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/linux/adaptation/front_end_state.h"

struct ps_decoder_s;

namespace vantorel::linux_platform {

class UtteranceReplay {
public:
    // Audio kept from before the utterance's start: enough for the voice
    // activity detector to start where it did the first time.
    static constexpr std::size_t kLeadSamples = 16000;
    // Longer utterances are not heard again: the running mean already
    // follows them on the way (every few seconds of speech), and the second
    // pass would hold up the next words too long.
    static constexpr std::size_t kMostSamples = 16000 * 20;

    // A disabled replay records nothing and never starts. The second pass
    // feeds the decoder `chunkSamples` at a time, as the first one did, so
    // that voice activity is judged alike.
    UtteranceReplay(bool enabled, std::size_t chunkSamples)
        : enabled_(enabled), recording_(enabled), chunkSamples_(std::max<std::size_t>(1, chunkSamples)) {}

    // True while the current utterance is being kept for a second pass (not
    // when it grew too long for one).
    bool recording() const { return recording_; }

    // First pass: every chunk the decoder took, the seconds that took, and
    // whether the decoder is in speech after it.
    void record(const std::int16_t* samples, std::size_t count, bool inSpeech, double seconds);

    // The utterance that just ended is not heard again; the next one is
    // recorded.
    void skip();

    // Seconds the second pass is expected to take (as long as the first).
    double expectedSeconds() const;

    // Seconds that decoding `samples` more audio is expected to take, at the
    // pace of the first pass over the speech.
    double secondsFor(std::size_t samples) const;

    // The utterance has just ended (ps_end_utt): primes the front end with
    // its audio and starts the second pass. False, and nothing started, when
    // there is nothing worth hearing again; the next utterance is recorded
    // then.
    bool start(ps_decoder_s* decoder);

    // Whether `start` would start a second pass now.
    bool canStart() const { return recording_ && inSpeech_ && !kept_.empty(); }

    bool running() const { return running_; }

    // Seconds the rest of the second pass is expected to take.
    double remainingSeconds() const;

    // Decodes up to `samples` more of the kept audio. True once all of it has
    // been and the utterance has ended: the decoder's hypothesis and segments
    // are then the second pass's, until `finish`.
    bool advance(ps_decoder_s* decoder, std::size_t samples);

    // Ends the second pass, done or not (an open utterance is ended), puts
    // the front end back as the first pass left it, and records the next
    // utterance.
    void finish(ps_decoder_s* decoder);

private:
    void recordNext();

    const bool enabled_;
    bool recording_;
    const std::size_t chunkSamples_;
    bool inSpeech_ = false;
    bool running_ = false;
    bool utteranceOpen_ = false;
    std::vector<std::int16_t> kept_;
    double speechSeconds_ = 0;       // the first pass's decoding time from the speech's start
    std::size_t speechSamples_ = 0;  // the audio decoded in that time
    std::size_t replayed_ = 0;
    FrontEndState firstPassLeft_;
};

}  // namespace vantorel::linux_platform
