// The audio of a file request: the file is checked and opened here, then
// decoded by the FFmpeg module (loaded on first use) and converted to 16 kHz
// mono for the engine.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/linux/audio_file/audio_file_reader.h"
#include "platform/linux/speech/pcm_converter.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

// Where a task's audio comes from. Worker thread only.
class AudioSource {
public:
    virtual ~AudioSource() = default;

    enum class Pull {
        audio,   // something was appended
        idle,    // nothing now; more may come
        ended,   // no more audio, everything was appended
        failed,  // `error` says why
    };
    virtual Pull pull(std::vector<std::int16_t>& out, Error& error) = 0;
};

class FileAudioSource final : public AudioSource {
public:
    FileAudioSource(std::filesystem::path path, std::shared_ptr<const std::atomic<bool>> cancelled);

    Pull pull(std::vector<std::int16_t>& out, Error& error) override;

    // Once `pull` has answered `ended` at the file's end: the warning that
    // the file held less than its header states, if it did.
    std::optional<Error> endedEarly() const;

private:
    std::optional<Error> open();

    std::filesystem::path path_;
    std::shared_ptr<const std::atomic<bool>> cancelled_;
    std::unique_ptr<AudioFileReader> reader_;
    PcmConverter converter_;
    std::vector<float> mono_;
    bool opened_ = false;
};

}  // namespace vantorel::linux_platform
