// The errors of reading an audio file. Domain and codes are stable: hosts see
// them on standard error as "recognition error DOMAIN CODE", and the README
// lists them.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vantorel::linux_platform {

inline constexpr const char* kAudioFileErrorDomain = "vantorel-dictation.audio-file";

enum class AudioFileError : int {
    notFound = 1,          // no such file (or a path through a non-folder)
    permissionDenied = 2,  // exists but may not be read
    unreadable = 3,        // the system failed to open or read it
    isDirectory = 4,
    notRegularFile = 5,    // a named pipe, device or socket: refused, never waited on
    notAudio = 6,          // no format that the decoder knows (an empty file too)
    noAudioStream = 7,     // a media file without sound
    unsupportedCodec = 8,  // sound in a coding that the decoder cannot read
    corrupt = 9,           // damaged data with audio after it, or none that decodes
    sampleRateTooLow = 10,  // below kLowestSampleRate: no recording of speech
    // Not a failure: the file ends before the length its header states (it
    // was cut short) and what it holds is read. Given beside the last result.
    endedEarly = 11,
};

inline Error audioFileError(AudioFileError code, std::string description) {
    return Error{kAudioFileErrorDomain, static_cast<int>(code), std::move(description)};
}

}  // namespace vantorel::linux_platform
