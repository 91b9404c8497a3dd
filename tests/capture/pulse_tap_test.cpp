// The tap's buffering: server pieces of any size in, whole blocks per channel out.
#include "platform/linux/capture/pulse_tap.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/capture/allocation_counter.h"

namespace vantorel::linux_platform {
namespace {

// Interleaved frames whose samples tell where they came from:
// frame * 10 + channel.
std::vector<float> numberedFrames(std::uint32_t frames, std::uint32_t channels) {
    // Frame 12 of channel 1 gives 121. Values stay distinct up to ten channels, and the largest
    // used here, far below 2^24, are exact as floats.
    std::vector<float> samples;
    for (std::uint32_t frame = 0; frame < frames; ++frame)
        for (std::uint32_t channel = 0; channel < channels; ++channel) samples.push_back(float(frame * 10 + channel));
    return samples;
}

struct Received {
    std::vector<std::vector<float>> blocks;  // channel-major copy of each block
    std::vector<std::uint32_t> frameLengths;
    std::vector<double> sampleRates;
};

// The returned callback holds a reference, so `received` must outlive the tap. A failed ASSERT
// leaves only the callback: the length and rate are then recorded without a block, and the test
// notices by its block count.
TapBlock recordInto(Received& received, std::uint32_t channels) {
    return [&received, channels](const PcmBuffer& buffer) {
        received.frameLengths.push_back(buffer.frameLength);
        received.sampleRates.push_back(buffer.sampleRate);
        ASSERT_NE(buffer.floatChannelData, nullptr);
        ASSERT_EQ(buffer.channelCount, channels);
        std::vector<float> copy;
        // Channels are laid end to end, so sample `frame` of `channel` lands at channel *
        // frameLength + frame.
        for (std::uint32_t channel = 0; channel < channels; ++channel)
            copy.insert(copy.end(), buffer.floatChannelData[channel],
                        buffer.floatChannelData[channel] + buffer.frameLength);
        received.blocks.push_back(copy);
    };
}

TEST(PulseTap, CutsAnyPiecesIntoWholeBlocksPerChannel) {
    // Piece sizes in bytes, some cutting frames and even samples in two.
    const std::vector<std::vector<std::size_t>> piecings = {
        {4096 * 8},                 // four blocks in one piece
        {8, 8, 8},                  // frame by frame
        {3, 5, 13, 1, 7, 8000, 2},  // cuts inside samples and frames
        {8 * 1024 - 4, 4, 8 * 1024 + 4, 12},
    };
    // 5000 frames hold four whole blocks of 1024; the last 904 frames must stay in the tap
    // undelivered.
    const std::uint32_t channels = 2, blockFrames = 1024, totalFrames = 5000;
    const auto samples = numberedFrames(totalFrames, channels);
    // Pushing through a byte pointer lets a piece start inside a float, for example at offset 3.
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    const std::size_t totalBytes = samples.size() * sizeof(float);

    for (const auto& pieces : piecings) {
        Received received;
        PulseTap tap(blockFrames, channels, 44100, recordInto(received, channels));
        std::size_t offset = 0;
        for (std::size_t piece = 0; offset < totalBytes; ++piece) {
            // The sizes repeat until all 40000 bytes are pushed, and the last piece is cut to what
            // is left: 32768 and then 7232 bytes in the first piecing.
            const std::size_t size = std::min(pieces[piece % pieces.size()], totalBytes - offset);
            tap.push(bytes + offset, size);
            offset += size;
        }
        ASSERT_EQ(received.blocks.size(), totalFrames / blockFrames);
        for (std::size_t block = 0; block < received.blocks.size(); ++block) {
            EXPECT_EQ(received.frameLengths[block], blockFrames);
            EXPECT_EQ(received.sampleRates[block], 44100);
            for (std::uint32_t channel = 0; channel < channels; ++channel)
                for (std::uint32_t frame = 0; frame < blockFrames; frame += 97) {
                    // Block 2, frame 97 is absolute frame 2145, so channel 1 must hold 21451,
                    // found at index 1121 of the copy.
                    const auto absolute = block * blockFrames + frame;
                    ASSERT_EQ(received.blocks[block][channel * blockFrames + frame], float(absolute * 10 + channel))
                        << "block " << block << " channel " << channel << " frame " << frame;
                }
        }
    }
}

TEST(PulseTap, ResetDropsThePartialBlockAndTheCutFrame) {
    Received received;
    PulseTap tap(4, 1, 16000, recordInto(received, 1));
    const std::vector<float> stale = {9, 9, 9, 9};
    // 14 bytes, one frame and a bit short of a block, so nothing has been delivered when reset()
    // comes.
    tap.push(stale.data(), 3 * sizeof(float) + 2);  // three frames and half a sample of four
    tap.reset();
    const std::vector<float> fresh = {1, 2, 3, 4};
    tap.push(fresh.data(), fresh.size() * sizeof(float));
    // The count alone would not show a failed reset: the 14 stale bytes plus 16 fresh ones also
    // make exactly one block. The comparison of its contents does.
    ASSERT_EQ(received.blocks.size(), 1u);
    EXPECT_EQ(received.blocks[0], fresh);
}

// Each push carries ten frames of three channels, so blocks of 256 frames fill up across pushes.
// 10000 frames give 39 blocks, which is why more than 30 are expected.
TEST(PulseTap, SteadyDeliveryAllocatesNothing) {
    int blocks = 0;
    PulseTap tap(256, 3, 48000, [&](const PcmBuffer&) { ++blocks; });
    const auto samples = numberedFrames(10000, 3);
    // Counting starts once the tap and the samples exist, so only push and the callback are
    // measured, and the callback merely increments an int.
    const auto before = testing::allocationsOnThisThread();
    for (std::size_t offset = 0; offset + 30 <= samples.size(); offset += 30)
        tap.push(samples.data() + offset, 30 * sizeof(float));
    // Read before the EXPECT lines, so that nothing they allocate is counted.
    const auto allocationsInBlocks = testing::allocationsOnThisThread() - before;
    EXPECT_GT(blocks, 30);
    EXPECT_EQ(allocationsInBlocks, 0u);
}

// A frame without channels is zero bytes long, so no number of bytes adds up to one. The block
// length of one frame makes the tap deliver at the first chance, if it ever would.
TEST(PulseTap, NoChannelsDeliversNothing) {
    int blocks = 0;
    PulseTap tap(1, 0, 48000, [&](const PcmBuffer&) { ++blocks; });
    const float sample = 1;
    tap.push(&sample, sizeof sample);
    EXPECT_EQ(blocks, 0);
}

}  // namespace
}  // namespace vantorel::linux_platform
