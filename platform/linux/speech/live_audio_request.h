// The live-audio request of the speech service. The audio thread appends
// float buffers of any rate and channel count; they are mixed to mono into a
// preallocated ring, and the task's worker drains the ring and converts the
// audio for the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/loop/wakeup.h"
#include "platform/linux/speech/pcm_converter.h"
#include "platform/linux/speech/spsc_ring.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

class LiveAudioRequest final : public AudioBufferRecognitionRequest {
public:
    // The ring holds about ten seconds of 48 kHz audio: far more than a
    // worker ever lags behind, since it drains the ring even while the model
    // is still loading.
    static constexpr std::size_t kRingFrames = 1 << 19;
    static constexpr std::size_t kRingChunks = 1 << 13;

    LiveAudioRequest();

    // Audio thread. Allocates nothing and never waits: when the ring is full
    // the buffer is dropped and counted.
    void append(const PcmBuffer& buffer) override;

    // Any thread.
    void endAudio() override;
    // Any thread: endAudio was called (audio before it may still wait).
    bool audioEnding() const { return ended_.load(std::memory_order_acquire); }

    // Worker thread: moves everything appended so far into `out`, converted.
    // `ended` becomes true once endAudio was called and all audio before it
    // has been taken (the converter is flushed then).
    std::optional<Error> drain(std::vector<std::int16_t>& out, bool& ended);

    // The ring has one consumer: the first task made for this request claims
    // it, and a second one is refused.
    bool claim() { return !claimed_.exchange(true); }

    // Rung on every append and on endAudio; the worker sleeps on it.
    const std::shared_ptr<Wakeup>& wakeup() const { return wakeup_; }

    std::uint64_t droppedFrames() const { return dropped_.load(std::memory_order_relaxed); }

private:
    struct Chunk {
        double sampleRate;
        std::uint32_t frames;
    };

    std::shared_ptr<Wakeup> wakeup_ = std::make_shared<Wakeup>();
    SpscRing<float> samples_{kRingFrames};
    SpscRing<Chunk> chunks_{kRingChunks};
    std::atomic<bool> ended_{false};
    std::atomic<bool> claimed_{false};
    std::atomic<std::uint64_t> dropped_{0};

    // Worker thread only.
    PcmConverter converter_;
    std::vector<float> mono_;
    bool flushed_ = false;
};

}  // namespace vantorel::linux_platform
