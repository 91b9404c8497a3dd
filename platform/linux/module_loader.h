// Loading the project's own heavy backends (libpulse capture, FFmpeg decoding)
// as modules on first use, so that runs that do not need them never pay for
// their start-up cost.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace vantorel::linux_platform {

class LoadedModule {
public:
    // Opens `fileName` (for example "libvantorel-dictation-ffmpeg.so") from
    // the first folder of `moduleSearchPath()` that holds it. A module stays
    // loaded for the life of the process. On failure: a message naming the
    // module and the loader's reason.
    static std::variant<LoadedModule, std::string> open(const std::string& fileName);

    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;

private:
    explicit LoadedModule(void* handle) : handle_(handle) {}
    void* handle_;
};

// Where modules are looked for: the folder of the running executable, then the
// library folder of the installation.
std::vector<std::filesystem::path> moduleSearchPath();

}  // namespace vantorel::linux_platform
