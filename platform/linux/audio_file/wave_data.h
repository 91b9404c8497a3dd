// Where the sound of a WAV file lies, found from its chunk headers alone.
// FFmpeg's WAV reader, given a file it can seek in, walks whatever follows the
// data chunk chunk by chunk, before it decodes a sample and again once the
// sound is over: behind a few seconds of speech, a tail of hundreds of MB
// (a file copied into a larger one, a disk image) held it up for minutes. The
// reader shows FFmpeg the file up to the end of the data chunk only.
#pragma once

#include <cstdint>
#include <optional>

namespace vantorel::linux_platform {

struct WaveData {
    std::int64_t start = 0;  // the offset of the first byte of sound
    std::int64_t size = 0;   // the bytes of sound the header states
};

// Chunks looked at before the data chunk. Recorders write a handful (fmt,
// fact, bext, LIST, JUNK, iXML, cue): a file with more is left to FFmpeg.
inline constexpr int kMostChunksBeforeData = 64;

// The data chunk of the RIFF (or RIFX) WAVE file open on `fd`, when its header
// states the size and a "fmt " chunk comes before it, among the first
// kMostChunksBeforeData chunks. None for anything else: another format, RF64,
// a data chunk of unknown size (0 or 0xFFFFFFFF, as a recorder cut off leaves
// it). Reads with pread: the descriptor's offset is left as it was.
std::optional<WaveData> findWaveData(int fd);

}  // namespace vantorel::linux_platform
