// The errors that the recognizer backend delivers to a task's result handler.
// Domains and codes are stable: hosts see them on standard error as
// "recognition error DOMAIN CODE", and the README lists them.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vantorel::linux_platform {

// Problems of the recognizer itself.
inline constexpr const char* kRecognizerErrorDomain = "vantorel-dictation.recognizer";

enum class RecognizerError : int {
    modelNotLoaded = 1,          // the PocketSphinx model failed to load
    fileModuleNotLoaded = 2,     // libvantorel-dictation-ffmpeg.so could not be loaded
    liveAudioUnusable = 3,       // live audio without a sample rate above 0, or a live
                                 // request that this recognizer cannot read
    resamplingFailed = 4,        // libsoxr refused the conversion
};

// Problems of the audio file named by a file request.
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
    corrupt = 9,           // damaged or truncated data
};

inline Error recognizerError(RecognizerError code, std::string description) {
    return Error{kRecognizerErrorDomain, static_cast<int>(code), std::move(description)};
}

inline Error audioFileError(AudioFileError code, std::string description) {
    return Error{kAudioFileErrorDomain, static_cast<int>(code), std::move(description)};
}

// The harmless ends of a task, in the assistant domain that the session's
// error classification knows.
inline Error noSpeechError() { return Error{"kAFAssistantErrorDomain", 1110, "No speech detected"}; }

}  // namespace vantorel::linux_platform
