// The front-end state of each input source, kept from one dictation to the
// next in the user's cache folder ($XDG_CACHE_HOME/vantorel-dictation, else
// ~/.cache/vantorel-dictation): one small file per source, so that a
// dictation on a microphone heard before starts from what the decoder learnt
// about it instead of the model's defaults. These files are the only ones the
// program writes.
//
// A source's name comes from the sound server: it only ever picks a file
// inside the cache folder, through a name made of safe characters and a hash.
// The file is text with a version and a checksum; it is replaced whole (a
// temporary file renamed over it), so a reader sees the old state or the new
// one. Nothing here throws: a file that is missing, unreadable or damaged is
// simply no state, and a write that fails leaves things as they were. The
// folder is made readable by the user alone (0700), the files too (0600).
//
// Pure functions, and a value type whose calls do their own I/O; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/adaptation/front_end_state.h"

namespace vantorel::linux_platform {

// The cache folder for the given XDG_CACHE_HOME and HOME values (either may
// be null): XDG_CACHE_HOME when it is an absolute path, else HOME/.cache when
// HOME is; then the program's own folder inside. None when neither is usable.
std::optional<std::filesystem::path> frontEndCacheFolder(const char* xdgCacheHome, const char* home);

// The same for this process's environment. Main thread, at start-up.
std::optional<std::filesystem::path> userFrontEndCacheFolder();

// The file name that keeps `sourceName`'s state: letters, digits, "_" and "-"
// only, at most 87 characters, different for different names. Empty
// for an empty name.
std::string frontEndFileName(std::string_view sourceName);

// The file's text for `state`, and back; none when the text is not one this
// version wrote whole (wrong header or version, bad check, values out of
// range, not finite, or of different lengths).
std::string encodeFrontEndState(const FrontEndState& state);
std::optional<FrontEndState> decodeFrontEndState(std::string_view text);

// The saved state of one input source.
class FrontEndStateFile {
public:
    // None for an empty source name: such a source cannot be told apart from
    // another one.
    static std::optional<FrontEndStateFile> forSource(std::filesystem::path folder, std::string_view sourceName);

    const std::filesystem::path& path() const { return path_; }

    // The saved state when there is a sound one with `coefficients` values
    // (the decoder's own count); none otherwise. Never follows a symbolic
    // link and never waits on something that is not a regular file.
    std::optional<FrontEndState> load(std::size_t coefficients) const;

    // Replaces the saved state, making the folder first when it is missing.
    // False when that could not be done; the old file then stays as it was.
    bool save(const FrontEndState& state) const;

private:
    FrontEndStateFile(std::filesystem::path folder, std::filesystem::path path)
        : folder_(std::move(folder)), path_(std::move(path)) {}

    std::filesystem::path folder_;
    std::filesystem::path path_;
};

}  // namespace vantorel::linux_platform
