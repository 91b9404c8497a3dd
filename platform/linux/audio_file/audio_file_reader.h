// Reading audio files: the interface between the recognizer and the FFmpeg
// module libvantorel-dictation-ffmpeg.so, which is loaded only when a file is
// to be read so that other runs never pay for FFmpeg's start-up.
#pragma once

#include <atomic>
#include <vector>

#include "platform/platform.h"

namespace vantorel::linux_platform {

// Files at a lower rate are refused (AudioFileError::sampleRateTooLow).
// Telephone speech is 8000 Hz; a rate far below that holds no speech, and
// converting it to the recognizer's 16 kHz would multiply the audio.
inline constexpr int kLowestSampleRate = 4000;

// Decodes one file. Used on one thread (the task's worker).
class AudioFileReader {
public:
    virtual ~AudioFileReader() = default;

    // Frames per second of what `read` delivers (the file's own rate, at
    // least kLowestSampleRate).
    virtual double sampleRate() const = 0;

    enum class Status { audio, end, failed, cancelled };

    // Appends the next decoded stretch, mixed to mono, to `mono` (audio), or
    // answers that the file is done (end), that it cannot be read on (failed,
    // with `error` set), or that the cancel flag was seen (cancelled).
    virtual Status read(std::vector<float>& mono, Error& error) = 0;

    // Once `read` has answered `end`: when the file held clearly less than
    // the length its header states (a file cut short), the warning to give
    // (AudioFileError::endedEarly, with the seconds read and stated); none
    // when it held what it states, or states nothing.
    virtual std::optional<Error> endedEarly() const = 0;
};

}  // namespace vantorel::linux_platform

// The module's one export. Takes ownership of `fd`, an open regular file;
// `name` is its path (a hint for the format probe). `cancelled` is polled
// while reading. On failure returns null and fills `error`. The reader is
// owned by the caller.
extern "C" vantorel::linux_platform::AudioFileReader* vantorel_ffmpeg_open_audio_file(
    int fd, const char* name, const std::atomic<bool>* cancelled, vantorel::Error* error);

namespace vantorel::linux_platform {
inline constexpr const char* kFfmpegModuleFile = "libvantorel-dictation-ffmpeg.so";
}
