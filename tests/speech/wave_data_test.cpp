// Finding the sound of a WAV file from its chunk headers, on files made in
// memory.
#include "platform/linux/audio_file/wave_data.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel::linux_platform {
namespace {

// Byte i counts from the low end and lands at index i, or at 3 - i for big-endian. A size of 1000,
// 0x3E8, becomes E8 03 00 00 or 00 00 03 E8.
std::string sizeBytes(std::uint32_t size, bool bigEndian) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[bigEndian ? 3 - i : i] = static_cast<char>((size >> (8 * i)) & 0xff);
    return bytes;
}

// One chunk: its tag, the size its header states, and `payload` bytes.
std::string chunk(const std::string& tag, std::uint32_t statedSize, std::size_t payload, bool bigEndian = false) {
    // The stated size and the payload are independent, so a case can state 1000 bytes and hold
    // 300. No pad byte is added here.
    return tag + sizeBytes(statedSize, bigEndian) + std::string(payload, '\x01');
}
// RIFF chunks start at even offsets, so an odd size gets one pad byte that the header does not
// count: size 7 is followed by 8 bytes.
std::string chunk(const std::string& tag, std::uint32_t size) { return chunk(tag, size, size + (size & 1)); }

std::string wave(const std::string& chunks, const std::string& start = "RIFF") {
    // The RIFF size covers all that follows it, hence 4 more for the "WAVE" tag. Only this size
    // turns big-endian for "RIFX"; the chunks come ready-made from the caller.
    return start + sizeBytes(static_cast<std::uint32_t>(chunks.size() + 4), start == "RIFX") + "WAVE" + chunks;
}

std::optional<WaveData> waveDataOf(const std::string& bytes) {
    const int fd = ::memfd_create("wave", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // After the write the offset stands at the end of the file, so findWaveData has to reach the
    // header from there and still leave the offset where it was.
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    auto found = findWaveData(fd);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), offset) << "the offset moved";
    ::close(fd);
    return found;
}

TEST(WaveData, FoundOnlyWhereTheHeaderStatesWhereTheSoundEnds) {
    std::string manyChunks;
    // With "fmt " and "data" added, the accepted file has exactly kMostChunksBeforeData chunks,
    // the data chunk included; tooManyChunks makes it one more.
    for (int i = 0; i < kMostChunksBeforeData - 2; ++i) manyChunks += chunk("JUNK", 2);
    std::string tooManyChunks = manyChunks + chunk("JUNK", 2);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<WaveData> found;
    };
    // Expected starts add up the 12-byte RIFF header, 8 bytes plus padded payload for each earlier
    // chunk, and the data chunk's own 8-byte header. For "plain" that is 12 + 24 + 8 = 44. A
    // 7-byte LIST takes 8 + 7 + 1 = 16, and each JUNK takes 10. A file cut inside its sound still
    // expects the stated 1000, not the 300 bytes present.
    const std::vector<Case> cases = {
        {"plain", wave(chunk("fmt ", 16) + chunk("data", 1000)), WaveData{44, 1000}},
        {"a huge tail after the sound", wave(chunk("fmt ", 16) + chunk("data", 1000)) + std::string(100000, '\0'),
         WaveData{44, 1000}},
        {"other chunks first, an odd one padded", wave(chunk("fmt ", 18) + chunk("LIST", 7) + chunk("fact", 4) +
                                                      chunk("data", 10)),
         WaveData{12 + 26 + 16 + 12 + 8, 10}},
        {"cut inside its sound", wave(chunk("fmt ", 16) + chunk("data", 1000, 300)), WaveData{44, 1000}},
        {"big-endian", "RIFX" + sizeBytes(0, true) + "WAVE" + chunk("fmt ", 16, 16, true) + chunk("data", 8, 8, true),
         WaveData{44, 8}},
        {"the most chunks looked at", wave(chunk("fmt ", 16) + manyChunks + chunk("data", 4)),
         WaveData{12 + 24 + 10 * (kMostChunksBeforeData - 2) + 8, 4}},
        {"one chunk more than that", wave(chunk("fmt ", 16) + tooManyChunks + chunk("data", 4)), std::nullopt},
        // What FFmpeg is left to read on its own.
        {"data size unknown (0)", wave(chunk("fmt ", 16) + chunk("data", 0, 1000)), std::nullopt},
        {"data size unknown (all ones)", wave(chunk("fmt ", 16) + chunk("data", 0xFFFFFFFF, 1000)), std::nullopt},
        {"format after the sound", wave(chunk("data", 1000) + chunk("fmt ", 16)), std::nullopt},
        {"no data chunk", wave(chunk("fmt ", 16) + chunk("LIST", 20)), std::nullopt},
        {"header cut short", wave(chunk("fmt ", 16)).substr(0, 30), std::nullopt},
        {"RF64", wave(chunk("ds64", 28) + chunk("fmt ", 16) + chunk("data", 0xFFFFFFFF, 10), "RF64"), std::nullopt},
        {"not WAVE", "RIFF" + sizeBytes(100, false) + "AVI " + chunk("fmt ", 16) + chunk("data", 8), std::nullopt},
        {"not RIFF", "fLaC" + std::string(100, '\0'), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = waveDataOf(c.bytes);
        // A mismatch ends the whole test here, which keeps the lines below from reading an empty
        // optional.
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.name;
        if (!found) continue;
        EXPECT_EQ(found->start, c.found->start) << c.name;
        EXPECT_EQ(found->size, c.found->size) << c.name;
    }
}

}  // namespace
}  // namespace vantorel::linux_platform
