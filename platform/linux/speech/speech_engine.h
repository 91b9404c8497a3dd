// The neural speech engine, seen from the executable: the interface of the
// module libvantorel-dictation-speech.so, which links sherpa-onnx and ONNX
// Runtime. The module is opened only when a file task needs the engine, so
// that "--check", the help and a microphone dictation never load ONNX
// Runtime (a 27 MB library with thread pools of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantorel::linux_platform {

// What the module is given to load: files already checked (model_setup.h),
// settings the models support.
struct SpeechEngineConfig {
    std::string encoder;        // Moonshine's encoder
    std::string mergedDecoder;  // Moonshine's merged decoder
    std::string tokens;
    std::string voiceActivityModel;  // Silero's, version 5
    int threadsPerDecode = 1;
};

struct VoiceActivitySettings {
    float threshold = 0.5f;
    // Measured on the development set's tuning speakers with the bare
    // decoder: 0.5 s gave 4.8% of words wrong, 0.4 s 6.9% and 0.25 s 7.9%
    // (shorter pauses cut sentences at their commas, and the model writes
    // each piece as a sentence of its own).
    float minSilenceSeconds = 0.5f;
    float minSpeechSeconds = 0.25f;
    // The engine hears pauses more readily once speech has gone on this
    // long (it is not a hard cut: the caller makes that).
    float maxSpeechSeconds = 20.0f;
};

// The detector starts a piece a little late on a soft onset ("we will"
// before a stressed word): what hears a piece starts this much before it,
// never reaching into the piece before. Measured in file mode: 0.3 s gave
// 2.7% of held-out words wrong, none 3.0%, 0.15 s 2.9%, 0.45 s 2.8%.
inline constexpr double kPieceLeadInSeconds = 0.3;

// A piece of speech, 16 kHz mono float, from sample `startSample` of the audio.
struct SpeechPiece {
    std::int64_t startSample = 0;
    std::vector<float> samples;
};

// Cuts one stream of 16 kHz audio into pieces of speech. One thread at a time.
class VoiceActivity {
public:
    virtual ~VoiceActivity() = default;
    virtual void accept(const float* samples, std::size_t count) = 0;
    // Speech is going on at the end of what was accepted.
    virtual bool inSpeech() const = 0;
    // Ends the piece in progress, as the end of the audio does.
    virtual void flush() = 0;
    // The next piece, in order; false when none is ready.
    virtual bool next(SpeechPiece& piece) = 0;
};

// The loaded models, shared by every task of the process. Never destroyed
// while a worker may use it.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // Any thread. A detector of its own for one stream, or the error.
    virtual std::unique_ptr<VoiceActivity> voiceActivity(const VoiceActivitySettings& settings, Error& error) = 0;

    // Any thread, several at once (each decode has a stream of its own): the
    // text of a piece of speech as the model writes it, punctuated and
    // capitalized; empty when it heard no words. None, with `error`, when the
    // engine fails.
    virtual std::optional<std::string> transcribe(const float* samples, std::size_t count, Error& error) = 0;

    // "sherpa-onnx 2.0.1, ONNX Runtime 1.28.2".
    virtual std::string versions() const = 0;
};

}  // namespace vantorel::linux_platform

// The module's one export. Loads the models; on failure returns null and
// fills `error`. The engine is owned by the caller.
extern "C" vantorel::linux_platform::SpeechEngine* vantorel_speech_engine_load(
    const vantorel::linux_platform::SpeechEngineConfig* config, vantorel::Error* error);

namespace vantorel::linux_platform {
inline constexpr const char* kSpeechModuleFile = "libvantorel-dictation-speech.so";
}
