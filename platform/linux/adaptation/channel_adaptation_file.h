// What the channel adaptation has learnt about an input source, kept for the
// next dictation on it beside the front-end state: the format the source had
// (a transform learnt at one sample rate does not fit another), the feature
// streams of the model it belongs to, the guard's recent held-out scores and
// whether the decoder takes the transform, the transform itself, and the
// statistics it was solved from, so that learning goes on where it stopped.
//
// The file is text with a version and a checksum, at most 256 KB, replaced
// whole; like the front-end state's, one that is missing, damaged, foreign
// or of another version is no state at all.
//
// Pure functions, and a value type whose calls do their own I/O; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/adaptation/adaptation_guard.h"
#include "platform/linux/adaptation/mean_transform.h"

namespace vantorel::linux_platform {

struct SourceFormat {
    std::uint32_t sampleRate = 0;
    std::uint32_t channels = 0;
    bool known() const { return sampleRate > 0 && channels > 0; }
    bool operator==(const SourceFormat&) const = default;
};

struct ChannelAdaptationState {
    SourceFormat format;
    std::vector<int> streamLengths;
    GuardState guard;
    MeanTransform transform;            // the latest estimate; the decoder's while guard.inUse
    double statisticsFrames = 0;
    std::vector<double> statistics;     // MllrStatistics::values()
};

std::string encodeChannelAdaptation(const ChannelAdaptationState& state);
// None unless the text is one this version wrote whole, with values in range
// and of lengths that agree with its streams.
std::optional<ChannelAdaptationState> decodeChannelAdaptation(std::string_view text);

class ChannelAdaptationFile {
public:
    // None for an empty source name.
    static std::optional<ChannelAdaptationFile> forSource(std::filesystem::path folder, std::string_view sourceName);

    const std::filesystem::path& path() const { return path_; }

    std::optional<ChannelAdaptationState> load() const;

    // Replaces the saved state with `encoded` (encodeChannelAdaptation's
    // text). False when that could not be done; the old file then stays.
    bool save(std::string_view encoded) const;

private:
    ChannelAdaptationFile(std::filesystem::path folder, std::filesystem::path path)
        : folder_(std::move(folder)), path_(std::move(path)) {}

    std::filesystem::path folder_;
    std::filesystem::path path_;
};

}  // namespace vantorel::linux_platform
