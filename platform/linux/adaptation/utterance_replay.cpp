/*
 * Buffers an utterance's samples while the decoder first hears them, then feeds the same buffer
 * through that decoder again. Calls to record fill the buffer until the utterance ends; then skip
 * drops it, or start opens the second pass, advance is called until it returns true, and finish
 * restores the front end and re-arms recording.
 */
#include "platform/linux/adaptation/utterance_replay.h"

#include <pocketsphinx.h>

#include <algorithm>

namespace vantorel::linux_platform {

void UtteranceReplay::recordNext() {
    kept_ = {};
    recording_ = enabled_;
    inSpeech_ = false;
    speechSeconds_ = 0;
    speechSamples_ = 0;
}

void UtteranceReplay::skip() { recordNext(); }

void UtteranceReplay::record(const std::int16_t* samples, std::size_t count, bool inSpeech, double seconds) {
    if (!recording_) return;
    kept_.insert(kept_.end(), samples, samples + count);
    // Stays set through later pauses, so silence inside the utterance is kept and timed too.
    if (inSpeech) inSpeech_ = true;
    if (!inSpeech_) {
        // Before the speech: only the lead is kept.
        if (kept_.size() > kLeadSamples)
            kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(kLeadSamples));
        return;
    }
    speechSeconds_ += seconds;
    speechSamples_ += count;
    // The lead counts towards this limit. Once it is passed, canStart is false and later chunks
    // are ignored until recordNext.
    if (kept_.size() > kMostSamples) {
        recording_ = false;
        kept_ = {};
    }
}

double UtteranceReplay::expectedSeconds() const { return speechSeconds_; }

double UtteranceReplay::secondsFor(std::size_t samples) const {
    return speechSamples_ == 0 ? 0 : speechSeconds_ * static_cast<double>(samples) / static_cast<double>(speechSamples_);
}

bool UtteranceReplay::start(ps_decoder_s* decoder) {
    if (!canStart()) {
        recordNext();
        return false;
    }
    recording_ = false;
    // Must be taken before the priming below changes the mean, since finish puts this copy back.
    firstPassLeft_ = frontEndStateOf(decoder);
    // Its own mean, which the speech before does not weigh on.
    restoreFrontEndState(decoder, firstPassLeft_.withoutHistory());
    primeFrontEnd(decoder, kept_.data(), kept_.size());
    ps_start_utt(decoder);
    utteranceOpen_ = true;
    running_ = true;
    replayed_ = 0;
    return true;
}

double UtteranceReplay::remainingSeconds() const {
    if (!running_ || kept_.empty()) return 0;
    return speechSeconds_ * static_cast<double>(kept_.size() - replayed_) / static_cast<double>(kept_.size());
}

bool UtteranceReplay::advance(ps_decoder_s* decoder, std::size_t samples) {
    if (!running_) return false;
    // Chunks stay whole, so a call may pass this mark: with chunks of 2048, asking for 3000
    // decodes 4096 if that much is left.
    const std::size_t until = std::min(kept_.size(), replayed_ + samples);
    while (replayed_ < until) {
        const std::size_t count = std::min(chunkSamples_, kept_.size() - replayed_);
        ps_process_raw(decoder, kept_.data() + replayed_, count, FALSE, FALSE);
        replayed_ += count;
    }
    if (replayed_ < kept_.size()) return false;
    if (utteranceOpen_) {
        ps_end_utt(decoder);
        utteranceOpen_ = false;
    }
    return true;
}

void UtteranceReplay::finish(ps_decoder_s* decoder) {
    // Without this, a call outside a second pass would discard the audio being recorded.
    if (!running_) return;
    if (utteranceOpen_) ps_end_utt(decoder);
    utteranceOpen_ = false;
    running_ = false;
    // The priming and the end of the second pass folded the same audio
    // into the mean again.
    restoreFrontEndState(decoder, firstPassLeft_);
    recordNext();
}

}  // namespace vantorel::linux_platform
