/*
 * Wraps the C interface of sherpa-onnx in owning C++ objects and turns its null answers into error
 * strings. The recognizer decodes each piece of speech through a stream of its own. The voice
 * activity detector is fed whole windows, with any remainder held between calls; its finished
 * pieces are then popped one by one, and a flush at the end of the audio brings out the last.
 */
#include "platform/linux/speech/sherpa_api.h"

#include <algorithm>
#include <limits>

namespace vantorel::linux_platform::sherpa {
namespace {

// Used for the recognizer, its streams and the detector alike. Neither decode() nor accept() takes
// a rate, so callers must bring samples already at this one.
constexpr int kSampleRate = 16000;

// Every field the engine reads for a Moonshine model, set here; the other
// model families stay empty (a zeroed struct is how the engine is told that
// a family is not used).
SherpaOnnxOfflineRecognizerConfig moonshineConfig(const MoonshineFiles& files, const OfflineSettings& settings) {
    // The config only borrows the character pointers of `files`, so those strings must stay alive
    // and unchanged until the engine has been created from it.
    SherpaOnnxOfflineRecognizerConfig config{};
    config.feat_config.sample_rate = kSampleRate;
    config.feat_config.feature_dim = 80;  // unused by Moonshine, which takes the waveform
    config.model_config.moonshine.preprocessor = "";
    config.model_config.moonshine.encoder = files.encoder.c_str();
    config.model_config.moonshine.uncached_decoder = "";
    config.model_config.moonshine.cached_decoder = "";
    config.model_config.moonshine.merged_decoder = files.mergedDecoder.c_str();
    config.model_config.tokens = files.tokens.c_str();
    config.model_config.num_threads = settings.threadsPerDecode;
    config.model_config.debug = 0;  // its logs would go to standard error
    config.model_config.provider = "cpu";
    config.model_config.model_type = "";
    config.model_config.modeling_unit = "";
    config.model_config.bpe_vocab = "";
    // Moonshine knows greedy search only; anything else ends the process.
    config.decoding_method = "greedy_search";
    config.max_active_paths = 0;
    config.hotwords_file = "";
    config.hotwords_score = 0;
    config.rule_fsts = "";
    config.rule_fars = "";
    config.blank_penalty = 0;
    return config;
}

}  // namespace

std::string engineVersion() { return SherpaOnnxGetVersionStr(); }

std::string onnxRuntimeVersion() { return SherpaOnnxGetOnnxruntimeVersionStr(); }

// The engine's text may be null, which a std::string cannot be built from; it becomes an empty
// text.
std::string OfflineResult::text() const { return handle_->text ? handle_->text : ""; }

std::variant<OfflineRecognizer, std::string> OfflineRecognizer::create(const MoonshineFiles& files,
                                                                       const OfflineSettings& settings) {
    if (settings.threadsPerDecode < 1) return std::string("the engine needs at least one thread per decode");
    const auto config = moonshineConfig(files, settings);
    // The engine catches ONNX Runtime's refusal of a model (a damaged file)
    // and answers null; what it does not catch is no model we hand it.
    Handle handle(SherpaOnnxCreateOfflineRecognizer(&config));
    if (!handle) return "the engine could not load the model " + files.encoder + " and " + files.mergedDecoder;
    return OfflineRecognizer(std::move(handle));
}

std::variant<OfflineResult, std::string> OfflineRecognizer::decode(const float* samples, std::size_t count) const {
    // The engine counts samples in 32 bits. The limit of 2,147,483,647 samples is about 37 hours
    // at 16 kHz; a larger count would be garbled by the cast below.
    if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return std::string("a piece of speech too long to decode");
    using Stream = std::unique_ptr<const SherpaOnnxOfflineStream,
                                   Deleter<SherpaOnnxOfflineStream, SherpaOnnxDestroyOfflineStream>>;
    // A fresh stream for each call keeps the audio of one piece out of the next. Its deleter frees
    // it on every return path, including the error ones.
    Stream stream(SherpaOnnxCreateOfflineStream(handle_.get()));
    if (!stream) return std::string("the engine made no stream");
    SherpaOnnxAcceptWaveformOffline(stream.get(), kSampleRate, samples, static_cast<std::int32_t>(count));
    SherpaOnnxDecodeOfflineStream(handle_.get(), stream.get());
    OfflineResult::Handle result(SherpaOnnxGetOfflineStreamResult(stream.get()));
    if (!result) return std::string("the engine gave no result");
    return OfflineResult(std::move(result));
}

std::variant<VoiceActivityDetector, std::string> VoiceActivityDetector::create(const std::string& model,
                                                                              const VoiceActivitySettings& settings) {
    // Audio the detector keeps while speech goes on.
    constexpr float kBufferSeconds = 60.0f;
    SherpaOnnxVadModelConfig config{};
    // Borrowed from `model`, which outlives the create call below.
    config.silero_vad.model = model.c_str();
    config.silero_vad.threshold = settings.threshold;
    config.silero_vad.min_silence_duration = settings.minSilenceSeconds;
    config.silero_vad.min_speech_duration = settings.minSpeechSeconds;
    // Version 5 models take 512 samples at 16 kHz and no other size: the
    // engine ends the process on any other.
    config.silero_vad.window_size = kWindowSamples;
    config.silero_vad.max_speech_duration = settings.maxSpeechSeconds;
    config.sample_rate = kSampleRate;
    config.num_threads = 1;
    config.provider = "cpu";
    config.debug = 0;
    config.ten_vad.model = "";
    Handle handle(SherpaOnnxCreateVoiceActivityDetector(&config, kBufferSeconds));
    if (!handle) return "the engine could not load the voice activity model " + model;
    return VoiceActivityDetector(std::move(handle));
}

// Cuts audio of any length into windows. With windows of 512, a first call of 1200 samples passes
// two windows straight on and holds 176. A second call of 400 adds 336 to complete that window,
// passes it on and holds the last 64.
void VoiceActivityDetector::accept(const float* samples, std::size_t count) {
    constexpr auto window = static_cast<std::size_t>(kWindowSamples);
    while (count > 0) {
        // Whole windows go on without a copy, but only while nothing is held: samples held from
        // before must reach the detector first, or the audio would be out of order.
        if (partWindow_.empty() && count >= window) {
            SherpaOnnxVoiceActivityDetectorAcceptWaveform(handle_.get(), samples, kWindowSamples);
            samples += window;
            count -= window;
            continue;
        }
        // Takes no more than the held window lacks, so it never grows past the window size.
        const std::size_t step = std::min(count, window - partWindow_.size());
        partWindow_.insert(partWindow_.end(), samples, samples + step);
        samples += step;
        count -= step;
        if (partWindow_.size() == window) {
            SherpaOnnxVoiceActivityDetectorAcceptWaveform(handle_.get(), partWindow_.data(), kWindowSamples);
            partWindow_.clear();
        }
    }
}

bool VoiceActivityDetector::detected() const { return SherpaOnnxVoiceActivityDetectorDetected(handle_.get()) != 0; }

// Held samples go in first, with their true count, because accept() would keep them until a window
// is full. Clearing them stops a later accept() or flush() from sending them again.
void VoiceActivityDetector::flush() {
    if (!partWindow_.empty()) {
        SherpaOnnxVoiceActivityDetectorAcceptWaveform(handle_.get(), partWindow_.data(),
                                                      static_cast<std::int32_t>(partWindow_.size()));
        partWindow_.clear();
    }
    SherpaOnnxVoiceActivityDetectorFlush(handle_.get());
}

bool VoiceActivityDetector::pop(SpeechPiece& piece) {
    // False means only that no finished piece is queued now; more audio or a flush may still bring
    // one.
    if (SherpaOnnxVoiceActivityDetectorEmpty(handle_.get())) return false;
    using Segment = std::unique_ptr<const SherpaOnnxSpeechSegment,
                                    Deleter<SherpaOnnxSpeechSegment, SherpaOnnxDestroySpeechSegment>>;
    Segment front(SherpaOnnxVoiceActivityDetectorFront(handle_.get()));
    // Counted in samples, not seconds: at 16 kHz, 32000 is two seconds.
    piece.startSample = front ? front->start : 0;
    if (front && front->samples && front->n > 0) {
        // Copied, because the segment and its samples are freed when this function returns.
        piece.samples.assign(front->samples, front->samples + front->n);
    } else {
        piece.samples.clear();
    }
    // Removes the piece even when it had no samples, so a caller looping until false always moves
    // on. Such a piece still returns true, and callers must accept empty samples.
    SherpaOnnxVoiceActivityDetectorPop(handle_.get());
    return true;
}

}  // namespace vantorel::linux_platform::sherpa
