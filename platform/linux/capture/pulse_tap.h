// The capture tap's buffering: the sound server hands over interleaved float
// frames in pieces of whatever size it likes; the tap block wants blocks of a
// fixed number of frames, one array per channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace vantorel::linux_platform {

class PulseTap {
public:
    // All memory is taken here, on the caller's thread; `push` never
    // allocates. `channelCount` 0 delivers nothing. `sampleRate` is passed
    // on with every block.
    PulseTap(std::uint32_t blockFrames, std::uint32_t channelCount, double sampleRate, TapBlock block);

    PulseTap(const PulseTap&) = delete;
    PulseTap& operator=(const PulseTap&) = delete;

    // Capture thread. `bytes` of interleaved native-endian 32-bit float
    // frames, at any alignment; a frame split across two calls is joined.
    // Calls the block once for every block of frames completed, with
    // exactly `blockFrames` frames.
    void push(const void* interleaved, std::size_t bytes);

    // Drops a partly filled block, so that capture that starts again does
    // not begin with stale audio.
    void reset();

    std::uint32_t channelCount() const { return channelCount_; }

private:
    void addFrame(const unsigned char* frame);

    std::uint32_t blockFrames_;
    std::uint32_t channelCount_;
    double sampleRate_;
    TapBlock block_;
    std::vector<std::vector<float>> channels_;
    std::vector<const float*> channelPointers_;
    std::uint32_t filledFrames_ = 0;
    std::vector<unsigned char> splitFrame_;  // the first bytes of a frame cut by the server
    std::size_t splitBytes_ = 0;
};

}  // namespace vantorel::linux_platform
