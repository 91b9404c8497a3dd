/*
 * Cuts a stream of interleaved float bytes into blocks of a fixed length with one array per
 * channel. push finds the frame boundaries and carries an incomplete frame over to the next call,
 * while addFrame spreads each whole frame over the channel arrays and calls the block when they
 * are full. The same arrays are refilled after each delivery, so a block that wants to keep
 * samples must copy them.
 */
#include "platform/linux/capture/pulse_tap.h"

#include <algorithm>
#include <cstring>

namespace vantorel::linux_platform {

PulseTap::PulseTap(std::uint32_t blockFrames, std::uint32_t channelCount, double sampleRate, TapBlock block)
    : blockFrames_(std::max<std::uint32_t>(blockFrames, 1)),
      channelCount_(channelCount),
      sampleRate_(sampleRate),
      block_(std::move(block)),
      channels_(channelCount, std::vector<float>(blockFrames_)),
      splitFrame_(std::size_t(channelCount) * sizeof(float)) {
    // These pointers stay valid because the channel arrays are never resized after this.
    for (const auto& channel : channels_) channelPointers_.push_back(channel.data());
}

void PulseTap::reset() {
    filledFrames_ = 0;
    splitBytes_ = 0;
}

void PulseTap::addFrame(const unsigned char* frame) {
    for (std::uint32_t channel = 0; channel < channelCount_; ++channel)
        std::memcpy(&channels_[channel][filledFrames_], frame + channel * sizeof(float), sizeof(float));
    if (++filledFrames_ < blockFrames_) return;
    filledFrames_ = 0;
    if (!block_) return;
    PcmBuffer buffer;
    buffer.floatChannelData = channelPointers_.data();
    buffer.channelCount = channelCount_;
    buffer.frameLength = blockFrames_;
    buffer.sampleRate = sampleRate_;
    block_(buffer);
}

void PulseTap::push(const void* interleaved, std::size_t bytes) {
    if (channelCount_ == 0) return;
    const std::size_t frameBytes = splitFrame_.size();
    auto* data = static_cast<const unsigned char*>(interleaved);

    // With 2 channels a frame is 8 bytes: a push of 20 bytes adds two frames and keeps 4; a push
    // of 3 makes that 7 and returns; the next byte completes the frame.
    if (splitBytes_ > 0) {
        const std::size_t take = std::min(frameBytes - splitBytes_, bytes);
        std::memcpy(splitFrame_.data() + splitBytes_, data, take);
        splitBytes_ += take;
        data += take;
        bytes -= take;
        if (splitBytes_ < frameBytes) return;
        splitBytes_ = 0;
        addFrame(splitFrame_.data());
    }
    for (; bytes >= frameBytes; bytes -= frameBytes, data += frameBytes) addFrame(data);
    if (bytes > 0) {
        std::memcpy(splitFrame_.data(), data, bytes);
        splitBytes_ = bytes;
    }
}

}  // namespace vantorel::linux_platform
