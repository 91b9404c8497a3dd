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

    // Opens `fileName` and looks up its entry point `symbolName`, typed as
    // `Function`. On failure: a message naming the module and the reason.
    template <typename Function>
    static std::variant<Function, std::string> entryPoint(const std::string& fileName,
                                                          const char* symbolName) {
        auto loaded = open(fileName);
        if (auto* problem = std::get_if<std::string>(&loaded)) return *problem;
        if (void* address = std::get<LoadedModule>(loaded).symbol(symbolName))
            return reinterpret_cast<Function>(address);
        return "module " + fileName + " has no entry point " + symbolName;
    }

private:
    explicit LoadedModule(void* handle) : handle_(handle) {}
    void* handle_;
};

// Where modules are looked for: the folder of the running executable (a build
// tree), then the installation's module folder found from it (for example
// PREFIX/bin/../lib/vantorel-dictation), so that any installation prefix works.
// Empty when the executable's own path cannot be read.
std::vector<std::filesystem::path> moduleSearchPath();

}  // namespace vantorel::linux_platform
