/*
 * Walks the chunk headers of a RIFF or RIFX file until it meets the data chunk, and returns where
 * that chunk's bytes start and how many its header states. Chunk contents are stepped over unread.
 * A failed read or an early end of the file gives no result.
 */
#include "platform/linux/audio_file/wave_data.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vantorel::linux_platform {
namespace {

// The whole of `bytes` from `offset`, or false (an error, or the file ends).
template <std::size_t size>
bool readAt(int fd, std::int64_t offset, std::array<unsigned char, size>& bytes) {
    std::size_t done = 0;
    while (done < size) {
        // pread may deliver less than asked, so each round continues behind the bytes already
        // read.
        const ssize_t count = ::pread(fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

bool isTag(const unsigned char* at, const char* tag) { return std::memcmp(at, tag, 4) == 0; }

// The bytes 00 00 01 00 give 256 when big-endian and 65536 when little-endian.
std::uint32_t sizeAt(const unsigned char* at, bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t(at[bigEndian ? 3 - i : i]) << (8 * i);
    return value;
}

}  // namespace

std::optional<WaveData> findWaveData(int fd) {
    std::array<unsigned char, 12> riff;
    if (!readAt(fd, 0, riff)) return std::nullopt;
    const bool bigEndian = isTag(riff.data(), "RIFX");
    if (!bigEndian && !isTag(riff.data(), "RIFF")) return std::nullopt;
    if (!isTag(riff.data() + 8, "WAVE")) return std::nullopt;

    std::int64_t at = riff.size();
    bool formatSeen = false;
    for (int chunk = 0; chunk < kMostChunksBeforeData; ++chunk) {
        std::array<unsigned char, 8> header;
        if (!readAt(fd, at, header)) return std::nullopt;
        const std::uint32_t size = sizeAt(header.data() + 4, bigEndian);
        at += header.size();
        if (isTag(header.data(), "data")) {
            if (!formatSeen || size == 0 || size == 0xFFFFFFFF) return std::nullopt;
            return WaveData{at, size};
        }
        // A 16-byte chunk whose header is at 12 has its content at 20 and the next header at 36; a
        // size of 5 advances by 6.
        if (isTag(header.data(), "fmt ")) formatSeen = true;
        // Chunks are padded to an even length.
        at += std::int64_t(size) + (size & 1);
    }
    return std::nullopt;
}

}  // namespace vantorel::linux_platform
