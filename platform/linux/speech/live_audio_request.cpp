/*
 * Carries audio from the appending thread to the worker through two rings: one of mono samples,
 * one of chunks that say how many samples belong together and at what rate. Appending fills both,
 * draining empties them in the same order and converts, and an atomic flag marks the end.
 */
#include "platform/linux/speech/live_audio_request.h"

#include <algorithm>

namespace vantorel::linux_platform {

LiveAudioRequest::LiveAudioRequest() { mono_.reserve(8192); }

void LiveAudioRequest::append(const PcmBuffer& buffer) {
    if (ended_.load(std::memory_order_acquire)) return;
    if (!buffer.floatChannelData || buffer.channelCount == 0 || buffer.frameLength == 0) return;
    const std::size_t frames = buffer.frameLength;
    // A buffer goes in whole or not at all, since a chunk's frame count must match its samples.
    if (samples_.writable() < frames || chunks_.writable() == 0) {
        dropped_.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    // Mix in short runs straight into the ring's slots.
    float run[256];
    // 600 frames are mixed as runs of 256, 256 and 88.
    for (std::size_t done = 0; done < frames;) {
        const std::size_t count = std::min<std::size_t>(std::size(run), frames - done);
        mixToMono(buffer.floatChannelData, buffer.channelCount, done, count, run);
        for (std::size_t i = 0; i < count; ++i) samples_.slot(done + i) = run[i];
        done += count;
    }
    // Samples are committed before their chunk, because the worker pops samples as soon as it sees
    // a chunk.
    samples_.commit(frames);
    chunks_.push(Chunk{buffer.sampleRate, buffer.frameLength});
    wakeup_->ring();
}

void LiveAudioRequest::endAudio() {
    ended_.store(true, std::memory_order_release);
    wakeup_->ring();
}

std::optional<Error> LiveAudioRequest::drain(std::vector<std::int16_t>& out, bool& ended) {
    // Read the flag before the ring: audio appended before endAudio is then
    // surely visible below.
    const bool endSeen = ended_.load(std::memory_order_acquire);
    Chunk chunk{};
    while (chunks_.pop(&chunk, 1) == 1) {
        mono_.resize(chunk.frames);
        samples_.pop(mono_.data(), chunk.frames);
        if (auto problem = converter_.convert(mono_.data(), chunk.frames, chunk.sampleRate, out))
            return problem;
    }
    ended = false;
    if (endSeen) {
        // Flushed once only; later calls still report the end.
        if (!flushed_) {
            flushed_ = true;
            if (auto problem = converter_.flush(out)) return problem;
        }
        ended = true;
    }
    return std::nullopt;
}

}  // namespace vantorel::linux_platform
