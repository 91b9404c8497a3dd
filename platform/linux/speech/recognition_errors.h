// The errors that the recognizer backend delivers to a task's result handler:
// its own, and those of reading a file (audio_file_errors.h). Domains and
// codes are stable: hosts see them on standard error as
// "recognition error DOMAIN CODE", and the README lists them.
#pragma once

#include <string>

#include "platform/linux/audio_file/audio_file_errors.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

// Problems of the recognizer itself.
inline constexpr const char* kRecognizerErrorDomain = "vantorel-dictation.recognizer";

enum class RecognizerError : int {
    modelNotLoaded = 1,          // a model failed to load (the engine refused a file)
    fileModuleNotLoaded = 2,     // libvantorel-dictation-ffmpeg.so could not be loaded
    liveAudioUnusable = 3,       // live audio without a sample rate above 0, or a live
                                 // request that this recognizer cannot read
    resamplingFailed = 4,        // libsoxr refused the conversion
    speechModuleNotLoaded = 5,   // libvantorel-dictation-speech.so could not be loaded
    modelFileUnusable = 6,       // a file of the neural model is missing, unreadable, empty
                                 // or damaged (the description names it)
    decodingFailed = 7,          // the neural engine failed on a piece of speech
};

inline Error recognizerError(RecognizerError code, std::string description) {
    return Error{kRecognizerErrorDomain, static_cast<int>(code), std::move(description)};
}

// The harmless ends of a task, in the assistant domain that the session's
// error classification knows.
inline Error noSpeechError() { return Error{"kAFAssistantErrorDomain", 1110, "No speech detected"}; }

}  // namespace vantorel::linux_platform
