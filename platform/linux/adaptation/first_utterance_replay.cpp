/*
 * Keeps the audio of the first utterance and feeds it to the decoder a second time, in steps the
 * caller can spread out. The order is record() during the first pass, start(), advance() until it
 * returns true, then finish(), which puts back the front-end state taken in start().
 */
#include "platform/linux/adaptation/first_utterance_replay.h"

#include <pocketsphinx.h>

#include <algorithm>

namespace vantorel::linux_platform {

void FirstUtteranceReplay::disable() {
    recording_ = false;
    kept_ = {};
}

void FirstUtteranceReplay::record(const std::int16_t* samples, std::size_t count, bool inSpeech, double seconds) {
    if (!recording_) return;
    kept_.insert(kept_.end(), samples, samples + count);
    // Stays set once speech was heard, so later pauses are kept and counted too.
    if (inSpeech) inSpeech_ = true;
    if (!inSpeech_) {
        // Before the speech: only the lead is kept.
        if (kept_.size() > kLeadSamples)
            kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(kLeadSamples));
        return;
    }
    speechSeconds_ += seconds;
    speechSamples_ += count;
    if (kept_.size() > kMostSamples) disable();
}

double FirstUtteranceReplay::expectedSeconds() const { return speechSeconds_; }

// Scales the recorded seconds in proportion: 2 seconds over 32000 samples give 1 second for 16000.
double FirstUtteranceReplay::secondsFor(std::size_t samples) const {
    return speechSamples_ == 0 ? 0 : speechSeconds_ * static_cast<double>(samples) / static_cast<double>(speechSamples_);
}

bool FirstUtteranceReplay::start(ps_decoder_s* decoder) {
    const bool worthIt = recording_ && inSpeech_ && !kept_.empty();
    recording_ = false;
    if (!worthIt) {
        kept_ = {};
        return false;
    }
    // Taken before the utterance opens, since the second pass changes this state.
    adapted_ = frontEndStateOf(decoder);
    ps_start_utt(decoder);
    utteranceOpen_ = true;
    running_ = true;
    replayed_ = 0;
    return true;
}

double FirstUtteranceReplay::remainingSeconds() const {
    if (!running_ || kept_.empty()) return 0;
    return speechSeconds_ * static_cast<double>(kept_.size() - replayed_) / static_cast<double>(kept_.size());
}

bool FirstUtteranceReplay::advance(ps_decoder_s* decoder, std::size_t samples) {
    if (!running_) return false;
    const std::size_t until = std::min(kept_.size(), replayed_ + samples);
    while (replayed_ < until) {
        // Whole chunks may overshoot the request: with chunks of 512, asking for 1000 samples
        // feeds 1024.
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

void FirstUtteranceReplay::finish(ps_decoder_s* decoder) {
    if (!running_) return;
    // Still open when the caller stops before advance() reached the end; it is ended before the
    // state is restored.
    if (utteranceOpen_) ps_end_utt(decoder);
    utteranceOpen_ = false;
    running_ = false;
    // Ending the second pass folded the same audio into the mean again.
    restoreFrontEndState(decoder, adapted_);
    kept_ = {};
}

}  // namespace vantorel::linux_platform
