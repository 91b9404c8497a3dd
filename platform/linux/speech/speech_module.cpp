// The speech module: the engine of speech_engine.h over our layer of
// sherpa-onnx (sherpa_api.h). Only the entry point is exported.
#include <string>

#include "platform/linux/speech/recognition_errors.h"
#include "platform/linux/speech/sherpa_api.h"
#include "platform/linux/speech/speech_engine.h"

namespace vantorel::linux_platform {
namespace {

// Adapts one detector to the interface the executable sees. It holds the detector by value, so
// destroying this object also releases the engine's handle, and no two streams share audio state.
class SherpaVoiceActivity final : public VoiceActivity {
public:
    explicit SherpaVoiceActivity(sherpa::VoiceActivityDetector detector) : detector_(std::move(detector)) {}

    void accept(const float* samples, std::size_t count) override { detector_.accept(samples, count); }
    bool inSpeech() const override { return detector_.detected(); }
    void flush() override { detector_.flush(); }

    bool next(SpeechPiece& piece) override { return detector_.pop(piece); }

private:
    sherpa::VoiceActivityDetector detector_;
};

// Both members are const and set once, so concurrent calls need no lock here: `transcribe` shares
// the one recognizer, while `voiceActivity` makes a new detector from the stored path each time.
class SherpaEngine final : public SpeechEngine {
public:
    SherpaEngine(sherpa::OfflineRecognizer recognizer, std::string voiceActivityModel)
        : recognizer_(std::move(recognizer)), voiceActivityModel_(std::move(voiceActivityModel)) {}

    std::unique_ptr<VoiceActivity> voiceActivity(const VoiceActivitySettings& settings, Error& error) override {
        auto made = sherpa::VoiceActivityDetector::create(voiceActivityModel_, settings);
        if (auto* problem = std::get_if<std::string>(&made)) {
            error = recognizerError(RecognizerError::modelNotLoaded, *problem);
            return nullptr;
        }
        return std::make_unique<SherpaVoiceActivity>(std::move(std::get<sherpa::VoiceActivityDetector>(made)));
    }

    // Empty text comes back as a value, not as std::nullopt: test the optional, not the string, to
    // tell a failure from a piece without words.
    std::optional<std::string> transcribe(const float* samples, std::size_t count, Error& error) override {
        auto decoded = recognizer_.decode(samples, count);
        if (auto* problem = std::get_if<std::string>(&decoded)) {
            error = recognizerError(RecognizerError::decodingFailed, *problem);
            return std::nullopt;
        }
        return std::get<sherpa::OfflineResult>(decoded).text();
    }

    std::string versions() const override {
        return "sherpa-onnx " + sherpa::engineVersion() + ", ONNX Runtime " + sherpa::onnxRuntimeVersion();
    }

private:
    const sherpa::OfflineRecognizer recognizer_;
    const std::string voiceActivityModel_;
};

}  // namespace
}  // namespace vantorel::linux_platform

// Loads the recognizer first, then tries the voice activity model; either failure fills `error`
// and gives null. Both pointers must be non-null, and `error` is left untouched on success.
extern "C" __attribute__((visibility("default"))) vantorel::linux_platform::SpeechEngine* vantorel_speech_engine_load(
    const vantorel::linux_platform::SpeechEngineConfig* config, vantorel::Error* error) {
    using namespace vantorel::linux_platform;
    auto made = sherpa::OfflineRecognizer::create({config->encoder, config->mergedDecoder, config->tokens},
                                                  {.threadsPerDecode = config->threadsPerDecode});
    if (auto* problem = std::get_if<std::string>(&made)) {
        *error = recognizerError(RecognizerError::modelNotLoaded, *problem);
        return nullptr;
    }
    // Held in a unique_ptr until the last check has passed, so that the early return below
    // destroys the recognizer too. The model path is copied, as every later detector needs it.
    auto engine = std::make_unique<SherpaEngine>(std::move(std::get<sherpa::OfflineRecognizer>(made)),
                                                 config->voiceActivityModel);
    // The voice activity model loads per stream; one made now tells a
    // damaged file before the first file is read.
    if (!engine->voiceActivity({}, *error)) return nullptr;
    // From here the caller must delete the engine; SpeechEngine's virtual destructor lets it do so
    // through the base pointer.
    return engine.release();
}
