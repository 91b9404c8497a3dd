// Our own small layer over sherpa-onnx's C API (c-api.h): each handle in a
// std::unique_ptr with its destroy function, made by one factory that checks
// what it can first and answers the engine's refusal as a message. Nothing
// here passes a C++ object across the engine's boundary: the wheel's C++
// wrapper is built with the old std::string ABI.
//
// The engine ends the process (_Exit) on some inputs it does not like: a
// tokens line it cannot read, a voice activity model of another kind, a
// window size other than the model's. Callers hand over only files that
// model_setup.h has checked, and only the settings set here, which are those
// the models support. Built into the speech module only: the executable
// never links the engine.
//
// Threads: an OfflineRecognizer may be used from several threads at once,
// each with streams of its own; a stream, a result and a VoiceActivityDetector
// belong to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <sherpa-onnx/c-api/c-api.h>

#include "platform/linux/speech/speech_engine.h"

namespace vantorel::linux_platform::sherpa {

// "2.0.1", and ONNX Runtime's "1.28.2".
std::string engineVersion();
std::string onnxRuntimeVersion();

// A Moonshine model (encoder and merged decoder) with its tokens.
struct MoonshineFiles {
    std::string encoder;
    std::string mergedDecoder;
    std::string tokens;
};

struct OfflineSettings {
    // ONNX Runtime's threads for each decode (intra- and inter-op). Several
    // streams decode at once on threads of their caller's, each with this
    // many: their product is what the decoding takes of the machine.
    int threadsPerDecode = 1;
};

template <typename Handle, void (*destroy)(const Handle*)>
struct Deleter {
    void operator()(const Handle* handle) const {
        if (handle) destroy(handle);
    }
};

// The text of one decoded stream, as the model wrote it.
class OfflineResult {
public:
    std::string text() const;

private:
    friend class OfflineRecognizer;
    using Handle = std::unique_ptr<const SherpaOnnxOfflineRecognizerResult,
                                   Deleter<SherpaOnnxOfflineRecognizerResult, SherpaOnnxDestroyOfflineRecognizerResult>>;
    explicit OfflineResult(Handle handle) : handle_(std::move(handle)) {}
    Handle handle_;
};

class OfflineRecognizer {
public:
    // The engine's answer, or why it refused (it says more on standard
    // error). The files must have been checked (model_setup.h).
    static std::variant<OfflineRecognizer, std::string> create(const MoonshineFiles& files,
                                                               const OfflineSettings& settings);

    // Any thread, several at once: one stream of its own for the samples
    // (16 kHz mono float in [-1, 1]), decoded at once. None when the engine
    // gives no result.
    std::variant<OfflineResult, std::string> decode(const float* samples, std::size_t count) const;

private:
    using Handle = std::unique_ptr<const SherpaOnnxOfflineRecognizer,
                                   Deleter<SherpaOnnxOfflineRecognizer, SherpaOnnxDestroyOfflineRecognizer>>;
    explicit OfflineRecognizer(Handle handle) : handle_(std::move(handle)) {}
    Handle handle_;
};

// Silero voice activity detection, 16 kHz, in the 512-sample windows that
// Silero's version 5 models take.
class VoiceActivityDetector {
public:
    static constexpr int kWindowSamples = 512;

    // `model`: Silero's, checked by model_setup.h.
    static std::variant<VoiceActivityDetector, std::string> create(const std::string& model,
                                                                   const VoiceActivitySettings& settings);

    // Any amount: the engine is handed one whole window per call, whatever
    // the calls here, as it takes one step per call (the windows of one
    // call count as one), so that where the calls fall never moves a cut.
    void accept(const float* samples, std::size_t count);
    // Speech is going on at the end of the audio given.
    bool detected() const;
    // Ends the segment in progress, if any, as if silence had come, after
    // the last part of a window.
    void flush();
    // The oldest piece not yet taken, with the audio before its onset that
    // the engine keeps (about 0.3 s), into `piece`; false when none.
    bool pop(SpeechPiece& piece);

private:
    using Handle = std::unique_ptr<const SherpaOnnxVoiceActivityDetector,
                                   Deleter<SherpaOnnxVoiceActivityDetector, SherpaOnnxDestroyVoiceActivityDetector>>;
    explicit VoiceActivityDetector(Handle handle) : handle_(std::move(handle)) {}
    Handle handle_;
    std::vector<float> partWindow_;  // the end of the audio given, less than a window
};

}  // namespace vantorel::linux_platform::sherpa
