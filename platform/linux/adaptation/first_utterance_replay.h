// A second hearing of a task's first utterance. A task that starts from the
// model's default front end hears its first utterance cold: the cepstral mean
// that the decoder subtracts from every frame is the model's until the
// utterance ends, when it becomes the mean of what was heard. So the task
// keeps that utterance's audio and, once it has ended and the mean has
// adapted to the speaker and microphone, decodes it again from there.
//
// The second pass is an utterance of its own on the task's decoder. It runs
// in slices, so that the worker keeps draining its source meanwhile; once it
// is over, the front end is put back as the first pass left it, so the audio
// counts once in what the decoder has learnt.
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

class FirstUtteranceReplay {
public:
    // Audio kept from before the utterance's start: enough for the voice
    // activity detector to start where it did the first time.
    static constexpr std::size_t kLeadSamples = 16000;
    // Longer first utterances are not heard again: the mean already adapts
    // on the way (every few seconds of speech), and the second pass would
    // hold up the next words too long.
    static constexpr std::size_t kMostSamples = 16000 * 20;

    // A disabled replay records nothing and never starts. The second pass
    // feeds the decoder `chunkSamples` at a time, as the first one did, so
    // that voice activity is judged alike.
    FirstUtteranceReplay(bool enabled, std::size_t chunkSamples)
        : recording_(enabled), chunkSamples_(std::max<std::size_t>(1, chunkSamples)) {}

    // Records nothing more: the task needs no second pass (it started from a
    // saved state) or has had one.
    void disable();

    // True until the first utterance has ended (or recording gave up).
    bool recording() const { return recording_; }

    // First pass: every chunk the decoder took, the seconds that took, and
    // whether the decoder is in speech after it.
    void record(const std::int16_t* samples, std::size_t count, bool inSpeech, double seconds);

    // Seconds the second pass is expected to take (as long as the first).
    double expectedSeconds() const;

    // Seconds that decoding `samples` more audio is expected to take, at the
    // pace of the first pass over the speech.
    double secondsFor(std::size_t samples) const;

    // The first utterance has just ended (ps_end_utt): starts the second pass
    // from the front end it left. False, and nothing started, when there is
    // nothing worth hearing again. Recording ends either way.
    bool start(ps_decoder_s* decoder);

    bool running() const { return running_; }

    // Seconds the rest of the second pass is expected to take.
    double remainingSeconds() const;

    // Decodes up to `samples` more of the kept audio. True once all of it has
    // been and the utterance has ended: the decoder's hypothesis and segments
    // are then the second pass's, until `finish`.
    bool advance(ps_decoder_s* decoder, std::size_t samples);

    // Ends the second pass, done or not (an open utterance is ended), puts
    // the front end back as the first pass left it and frees the audio.
    void finish(ps_decoder_s* decoder);

private:
    bool recording_;
    const std::size_t chunkSamples_;
    bool inSpeech_ = false;
    bool running_ = false;
    bool utteranceOpen_ = false;
    std::vector<std::int16_t> kept_;
    double speechSeconds_ = 0;     // the first pass's decoding time from the speech's start
    std::size_t speechSamples_ = 0;  // the audio decoded in that time
    std::size_t replayed_ = 0;
    FrontEndState adapted_;
};

}  // namespace vantorel::linux_platform
