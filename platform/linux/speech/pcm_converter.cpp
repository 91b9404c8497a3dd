/*
 * Turns mono float audio of any rate into 16-bit samples at 16 kHz, and averages separate channels
 * into mono. `convert` passes 16 kHz input straight to `appendScaled`; other rates first go
 * through a streaming soxr resampler, whose state carries over from call to call. That resampler
 * holds some output back, so a stream has to end with `flush` or its last samples are lost.
 */
#include "platform/linux/speech/pcm_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/linux/speech/recognition_errors.h"

namespace vantorel::linux_platform {
namespace {

// Output frames per resampler call: the scratch buffer stays this small
// whatever the input's rate or length.
constexpr std::size_t kScratchFrames = 4096;

}  // namespace

PcmConverter::~PcmConverter() {
    if (resampler_) soxr_delete(resampler_);
}

void PcmConverter::appendScaled(const float* samples, std::size_t count,
                                std::vector<std::int16_t>& out) {
    const auto start = out.size();
    out.resize(start + count);
    for (std::size_t i = 0; i < count; ++i) {
        // A sample that is no number (a damaged float file) is silence;
        // infinities clip like any sample out of range.
        const float scaled = std::isnan(samples[i]) ? 0.0f : std::nearbyint(samples[i] * 32768.0f);
        // 0.5 becomes 16384, while 1.0 scales to 32768 and is clipped to 32767. The clamp has to
        // come before the cast, because converting a float outside the integer's range is
        // undefined.
        out[start + i] = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    }
}

std::optional<Error> PcmConverter::convert(const float* samples, std::size_t frames,
                                           double sampleRate, std::vector<std::int16_t>& out) {
    // Written as a negated comparison so that NaN is refused too, along with zero and negative
    // rates.
    if (!(sampleRate > 0) || !std::isfinite(sampleRate))
        return recognizerError(RecognizerError::liveAudioUnusable,
                               "audio without a usable sample rate");
    if (sampleRate != rate_) {
        // The old resampler's tail goes into `out` before any sample at the new rate, which keeps
        // the audio in order.
        if (auto problem = flush(out)) return problem;
        rate_ = sampleRate;
        if (sampleRate != kRecognizerSampleRate) {
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            soxr_error_t problem = nullptr;
            resampler_ = soxr_create(sampleRate, kRecognizerSampleRate, 1, &problem, &io, &quality,
                                     nullptr);
            if (problem || !resampler_) {
                resampler_ = nullptr;
                // Zero equals no valid rate, so the next call tries to create a resampler again
                // instead of taking the null one to mean 16 kHz input.
                rate_ = 0;
                return recognizerError(RecognizerError::resamplingFailed,
                                       std::string("resampler: ") + (problem ? problem : "failed"));
            }
        }
    }
    if (!resampler_) {
        appendScaled(samples, frames, out);
        return std::nullopt;
    }
    scratch_.resize(kScratchFrames);
    std::size_t consumed = 0;
    // Each round stops at a full scratch buffer: from 48 kHz, 4096 output frames use up about
    // 12288 input frames, so longer input takes several rounds.
    for (;;) {
        std::size_t used = 0, produced = 0;
        if (soxr_error_t problem = soxr_process(resampler_, samples + consumed, frames - consumed,
                                                &used, scratch_.data(), scratch_.size(), &produced))
            return recognizerError(RecognizerError::resamplingFailed,
                                   std::string("resampler: ") + problem);
        appendScaled(scratch_.data(), produced, out);
        consumed += used;
        // A full scratch buffer may have left output inside the resampler.
        const bool more = consumed < frames || produced == scratch_.size();
        if (!more || (used == 0 && produced == 0)) break;
    }
    return std::nullopt;
}

std::optional<Error> PcmConverter::flush(std::vector<std::int16_t>& out) {
    if (!resampler_) return std::nullopt;
    scratch_.resize(kScratchFrames);
    for (;;) {
        std::size_t produced = 0;
        // Null input tells soxr that the stream has ended. The resampler can't take more audio
        // after that, so it is deleted below and the next `convert` at such a rate makes a new
        // one.
        if (soxr_error_t problem =
                soxr_process(resampler_, nullptr, 0, nullptr, scratch_.data(), scratch_.size(), &produced))
            return recognizerError(RecognizerError::resamplingFailed,
                                   std::string("resampler: ") + problem);
        if (produced == 0) break;
        appendScaled(scratch_.data(), produced, out);
    }
    soxr_delete(resampler_);
    resampler_ = nullptr;
    rate_ = 0;
    return std::nullopt;
}

// Reads from `firstFrame` on, so each channel must hold `firstFrame + frames` samples. Two
// channels at 0.5 and -0.25 give 0.125.
void mixToMono(const float* const* channels, std::uint32_t channelCount, std::size_t firstFrame,
               std::size_t frames, float* out) {
    if (channelCount == 1) {
        std::copy_n(channels[0] + firstFrame, frames, out);
        return;
    }
    const float scale = 1.0f / static_cast<float>(channelCount);
    for (std::size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (std::uint32_t c = 0; c < channelCount; ++c) sum += channels[c][firstFrame + i];
        out[i] = sum * scale;
    }
}

}  // namespace vantorel::linux_platform
