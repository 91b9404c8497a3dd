// The FFmpeg module: decodes any audio file that libavformat and libavcodec
// know, mixed to mono float at the file's own rate. Built as
// libvantorel-dictation-ffmpeg.so; the executable never links FFmpeg.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/audio_file/audio_file_errors.h"
#include "platform/linux/audio_file/audio_file_reader.h"
#include "platform/linux/audio_file/wave_data.h"

namespace vantorel::linux_platform {
namespace {

constexpr int kIoBufferSize = 64 * 1024;
constexpr std::size_t kLargestAllocation = 128 * 1024 * 1024;

// The file as FFmpeg's I/O layer sees it: plain reads on the descriptor that
// the recognizer opened and checked, so the file read is the file checked.
struct FileIo {
    int fd = -1;
    int lastErrno = 0;
    std::int64_t position = 0;  // the descriptor's offset, which only this moves
    // Where the file ends for FFmpeg, when what follows is none of its
    // concern (wave_data.h); none: its real end.
    std::optional<std::int64_t> end;
    ~FileIo() {
        if (fd >= 0) ::close(fd);
    }
};

int readFile(void* opaque, std::uint8_t* buffer, int size) {
    auto* io = static_cast<FileIo*>(opaque);
    auto wanted = static_cast<std::size_t>(size);
    if (io->end) {
        if (io->position >= *io->end) return AVERROR_EOF;
        wanted = static_cast<std::size_t>(std::min<std::int64_t>(size, *io->end - io->position));
    }
    for (;;) {
        const ssize_t count = ::read(io->fd, buffer, wanted);
        if (count > 0) {
            io->position += count;
            return static_cast<int>(count);
        }
        if (count == 0) return AVERROR_EOF;
        if (errno == EINTR) continue;
        io->lastErrno = errno;
        return AVERROR(errno);
    }
}

std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<FileIo*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        if (::fstat(io->fd, &info) != 0) return AVERROR(errno);
        return io->end ? std::min<std::int64_t>(info.st_size, *io->end) : info.st_size;
    }
    whence &= ~AVSEEK_FORCE;
    if (whence == SEEK_END && io->end) {
        offset += *io->end;
        whence = SEEK_SET;
    }
    const off_t position = ::lseek(io->fd, offset, whence);
    if (position < 0) return AVERROR(errno);
    io->position = position;
    return position;
}

int interrupted(void* opaque) {
    return static_cast<const std::atomic<bool>*>(opaque)->load(std::memory_order_relaxed) ? 1 : 0;
}

std::string describe(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct IoCloser {
    void operator()(AVIOContext* context) const {
        if (context) av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// One sample of any FFmpeg sample format as a float in [-1, 1].
float sampleAt(const AVFrame& frame, AVSampleFormat format, int channel, int index, int channels) {
    const bool planar = av_sample_fmt_is_planar(format);
    const std::uint8_t* base = planar ? frame.extended_data[channel] : frame.extended_data[0];
    const int at = planar ? index : index * channels + channel;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: return (base[at] - 128) / 128.0f;
        case AV_SAMPLE_FMT_S16: return reinterpret_cast<const std::int16_t*>(base)[at] / 32768.0f;
        case AV_SAMPLE_FMT_S32:
            return static_cast<float>(reinterpret_cast<const std::int32_t*>(base)[at] / 2147483648.0);
        case AV_SAMPLE_FMT_S64:
            return static_cast<float>(reinterpret_cast<const std::int64_t*>(base)[at] /
                                      9223372036854775808.0);
        case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(base)[at];
        case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(base)[at]);
        default: return 0;
    }
}

class FfmpegReader final : public AudioFileReader {
public:
    double sampleRate() const override { return codec_->sample_rate; }

    std::optional<Error> endedEarly() const override { return endedEarly_; }

    Status read(std::vector<float>& mono, Error& error) override {
        for (;;) {
            // Frames the decoder already holds come first.
            const int received = avcodec_receive_frame(codec_.get(), frame_.get());
            if (received == 0) {
                if (auto lost = audioLostBefore(*frame_)) {
                    av_frame_unref(frame_.get());
                    return corrupt(error, *lost);
                }
                const bool added = appendFrame(mono);
                av_frame_unref(frame_.get());
                if (added) return Status::audio;
                continue;
            }
            if (received == AVERROR_EOF) return finishAtEnd(error);
            if (received != AVERROR(EAGAIN)) {
                // A frame cut by the end of the file costs that frame only.
                if (draining_) return finishAtEnd(error);
                if (damage_) return corrupt(error, *damage_);
                damage_ = describe("decoding", received);
                continue;
            }

            if (draining_) return finishAtEnd(error);
            const int got = av_read_frame(format_.get(), packet_.get());
            if (got == AVERROR_EXIT || cancelled_->load()) return Status::cancelled;
            if (got == AVERROR_EOF || (got < 0 && io_->lastErrno == 0 && avio_feof(avio_.get()))) {
                // The end of the file, also where the container ran into it
                // inside a packet: decode what came whole.
                draining_ = true;
                avcodec_send_packet(codec_.get(), nullptr);
                continue;
            }
            if (got < 0) {
                if (io_->lastErrno != 0) {
                    error = audioFileError(AudioFileError::unreadable,
                                           std::string("reading: ") + std::strerror(io_->lastErrno));
                    return Status::failed;
                }
                return corrupt(error, describe("reading", got));
            }
            if (packet_->stream_index == streamIndex_) {
                // Damage followed by more audio is in the middle of the data.
                if (damage_) {
                    av_packet_unref(packet_.get());
                    return corrupt(error, *damage_);
                }
                const int sent = avcodec_send_packet(codec_.get(), packet_.get());
                if (sent < 0 && sent != AVERROR(EAGAIN)) damage_ = describe("decoding", sent);
            }
            av_packet_unref(packet_.get());
        }
    }

    static AudioFileReader* open(int fd, const std::atomic<bool>* cancelled, Error& error) {
        auto reader = std::unique_ptr<FfmpegReader>(new FfmpegReader);
        reader->io_ = std::make_unique<FileIo>();
        reader->io_->fd = fd;
        reader->cancelled_ = cancelled;
        if (!reader->start(error)) return nullptr;
        return reader.release();
    }

private:
    FfmpegReader() = default;

    bool start(Error& error) {
        showWaveSoundOnly();
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (!buffer) return fail(error, AudioFileError::unreadable, "out of memory");
        avio_.reset(avio_alloc_context(buffer, kIoBufferSize, 0, io_.get(), readFile, nullptr, seekFile));
        if (!avio_) {
            av_free(buffer);
            return fail(error, AudioFileError::unreadable, "out of memory");
        }
        // What the file holds is judged by its content alone, not by its name.
        const AVInputFormat* probed = nullptr;
        const int probe = av_probe_input_buffer2(avio_.get(), &probed, "", nullptr, 0, 0);
        if (probe == AVERROR_EXIT || cancelled_->load()) return fail(error, AudioFileError::unreadable, "cancelled");
        if (probe < 0 || !probed) {
            if (io_->lastErrno != 0)
                return fail(error, AudioFileError::unreadable, std::strerror(io_->lastErrno));
            return fail(error, AudioFileError::notAudio, "not an audio file");
        }

        AVFormatContext* context = avformat_alloc_context();
        if (!context) return fail(error, AudioFileError::unreadable, "out of memory");
        context->pb = avio_.get();
        context->flags |= AVFMT_FLAG_CUSTOM_IO;
        context->interrupt_callback = {interrupted, const_cast<std::atomic<bool>*>(cancelled_)};
        // On failure avformat_open_input frees the context itself.
        const int opened = avformat_open_input(&context, "", probed, nullptr);
        if (opened < 0) return fail(error, AudioFileError::corrupt, describe(probed->name, opened));
        format_.reset(context);

        const int info = avformat_find_stream_info(format_.get(), nullptr);
        if (info < 0) return fail(error, AudioFileError::corrupt, describe("stream info", info));

        const AVCodec* decoder = nullptr;
        streamIndex_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (streamIndex_ == AVERROR_STREAM_NOT_FOUND)
            return fail(error, AudioFileError::noAudioStream, "no audio stream");
        if (streamIndex_ < 0 || !decoder)
            return fail(error, AudioFileError::unsupportedCodec, "no decoder for the audio stream");
        AVStream* stream = format_->streams[streamIndex_];
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
        }

        codec_.reset(avcodec_alloc_context3(decoder));
        if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0)
            return fail(error, AudioFileError::unsupportedCodec, "decoder set-up failed");
        codec_->thread_count = 1;
        timeBase_ = stream->time_base;
        framesAreNumbered_ = decoder->id == AV_CODEC_ID_FLAC;
        if (const int ready = avcodec_open2(codec_.get(), decoder, nullptr); ready < 0)
            return fail(error, AudioFileError::unsupportedCodec, describe(decoder->name, ready));
        if (codec_->sample_rate <= 0)
            return fail(error, AudioFileError::corrupt, "audio stream without a sample rate");
        // Far below any recording of speech, and each second of it would grow
        // into thousands at the recognizer's rate.
        if (codec_->sample_rate < kLowestSampleRate)
            return fail(error, AudioFileError::sampleRateTooLow,
                        "sample rate " + std::to_string(codec_->sample_rate) + " Hz");

        // The declared length, when the container states it rather than
        // guessing it from the bit rate: decoding much less than that means
        // the file was cut short.
        if (format_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
            stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            declaredSeconds_ = stream->duration * av_q2d(stream->time_base);
        else
            declaredSeconds_ = statedWaveSeconds(*stream->codecpar);

        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!packet_ || !frame_) return fail(error, AudioFileError::unreadable, "out of memory");
        return true;
    }

    // A WAV file with more after its sound ends there for FFmpeg, which
    // would otherwise walk all of the rest before decoding.
    void showWaveSoundOnly() {
        wave_ = findWaveData(io_->fd);
        if (!wave_) return;
        struct stat info {};
        if (::fstat(io_->fd, &info) != 0) return;
        const std::int64_t soundEnd = wave_->start + wave_->size + (wave_->size & 1);
        if (soundEnd < info.st_size) io_->end = soundEnd;
    }

    bool appendFrame(std::vector<float>& mono) {
        const int frames = frame_->nb_samples;
        const int channels = frame_->ch_layout.nb_channels;
        if (frames <= 0 || channels <= 0) return false;
        const auto format = static_cast<AVSampleFormat>(frame_->format);
        const std::size_t start = mono.size();
        mono.resize(start + static_cast<std::size_t>(frames));
        const float scale = 1.0f / static_cast<float>(channels);
        for (int i = 0; i < frames; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) sum += sampleAt(*frame_, format, c, i, channels);
            mono[start + i] = channels == 1 ? sum : sum * scale;
        }
        decodedFrames_ += frames;
        return true;
    }

    // FLAC numbers its frames, and FFmpeg's FLAC reader passes over bytes it
    // cannot make frames of, or frames that are missing, without an error: a
    // frame stamped later than where the audio decoded so far ends says that
    // audio was lost before it. More than a tenth of a second is damage.
    std::optional<std::string> audioLostBefore(const AVFrame& frame) {
        if (!framesAreNumbered_) return std::nullopt;
        const std::int64_t duration = av_rescale_q(frame.nb_samples, AVRational{1, codec_->sample_rate}, timeBase_);
        if (frame.pts == AV_NOPTS_VALUE) {
            // A frame the reader found inside the bytes it passed over.
            if (nextPts_) *nextPts_ += duration;
            return std::nullopt;
        }
        std::optional<std::string> lost;
        if (nextPts_ && (frame.pts - *nextPts_) * av_q2d(timeBase_) > 0.1) {
            char text[96];
            std::snprintf(text, sizeof text, "%.2f seconds of audio missing at %.1f seconds",
                          (frame.pts - *nextPts_) * av_q2d(timeBase_), *nextPts_ * av_q2d(timeBase_));
            lost = text;
        }
        nextPts_ = frame.pts + duration;
        return lost;
    }

    // FFmpeg states no length for a PCM WAV file cut inside its sound; its
    // data chunk still does. 0 when unknown.
    double statedWaveSeconds(const AVCodecParameters& parameters) const {
        if (!wave_ || av_get_exact_bits_per_sample(parameters.codec_id) <= 0) return 0;
        if (parameters.block_align <= 0 || parameters.sample_rate <= 0) return 0;
        return static_cast<double>(wave_->size / parameters.block_align) / parameters.sample_rate;
    }

    // Less than the stated length is a file cut short: what it held is
    // transcribed, with a warning. A little less is the coders' own slack.
    Status finishAtEnd(Error& error) {
        if (decodedFrames_ == 0) return corrupt(error, "no audio could be decoded");
        const double decoded = decodedFrames_ / static_cast<double>(codec_->sample_rate);
        if (declaredSeconds_ > 0 && decoded + 0.25 + 0.01 * declaredSeconds_ < declaredSeconds_) {
            char seconds[64];
            std::snprintf(seconds, sizeof seconds, "%.1f of %.1f seconds", decoded, declaredSeconds_);
            endedEarly_ = audioFileError(AudioFileError::endedEarly, seconds);
        }
        return Status::end;
    }

    Status corrupt(Error& error, std::string description) {
        error = audioFileError(AudioFileError::corrupt, std::move(description));
        return Status::failed;
    }

    static bool fail(Error& error, AudioFileError code, std::string description) {
        error = audioFileError(code, std::move(description));
        return false;
    }

    // Members are destroyed bottom-up: the format context before the I/O
    // context it reads through, and that before the descriptor.
    std::unique_ptr<FileIo> io_;
    std::unique_ptr<AVIOContext, IoCloser> avio_;
    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    std::unique_ptr<AVCodecContext, CodecCloser> codec_;
    std::unique_ptr<AVPacket, PacketCloser> packet_;
    std::unique_ptr<AVFrame, FrameCloser> frame_;
    const std::atomic<bool>* cancelled_ = nullptr;
    std::optional<WaveData> wave_;
    int streamIndex_ = -1;
    double declaredSeconds_ = 0;
    std::optional<Error> endedEarly_;
    std::int64_t decodedFrames_ = 0;
    AVRational timeBase_{1, 1};
    bool framesAreNumbered_ = false;
    std::optional<std::int64_t> nextPts_;  // where the audio decoded so far ends, in timeBase_
    bool draining_ = false;
    // Damage the decoder reported, which counts only when more audio follows.
    std::optional<std::string> damage_;
};

}  // namespace
}  // namespace vantorel::linux_platform

extern "C" __attribute__((visibility("default"))) vantorel::linux_platform::AudioFileReader*
vantorel_ffmpeg_open_audio_file(int fd, const char*, const std::atomic<bool>* cancelled, vantorel::Error* error) {
    static std::once_flag setUp;
    std::call_once(setUp, [] {
        // FFmpeg's own log would pollute standard error, which carries only
        // the program's diagnostic lines.
        av_log_set_level(AV_LOG_QUIET);
        // A demuxer may size a table by what a header declares: a few KB of
        // file can ask for hundreds of MB. Reading speech never needs one
        // block this large (a sample index of many hours is smaller), so a
        // file that asks for one fails as damaged instead.
        av_max_alloc(vantorel::linux_platform::kLargestAllocation);
    });
    return vantorel::linux_platform::FfmpegReader::open(fd, cancelled, *error);
}
