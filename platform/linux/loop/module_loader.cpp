#include "platform/linux/loop/module_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

#ifndef VANTOREL_INSTALLED_MODULE_DIR
#define VANTOREL_INSTALLED_MODULE_DIR "/usr/local/lib/vantorel-dictation"
#endif

namespace vantorel::linux_platform {

std::vector<std::filesystem::path> moduleSearchPath() {
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) folders.push_back(executable.parent_path());
    folders.emplace_back(VANTOREL_INSTALLED_MODULE_DIR);
    return folders;
}

std::variant<LoadedModule, std::string> LoadedModule::open(const std::string& fileName) {
    // dlerror() is process-wide state; keep open-and-read-error together.
    static std::mutex loaderLock;
    std::lock_guard guard(loaderLock);
    std::string reason = "not found in";
    for (const auto& folder : moduleSearchPath()) {
        const auto candidate = folder / fileName;
        std::error_code error;
        if (!std::filesystem::exists(candidate, error)) {
            reason += " " + folder.string();
            continue;
        }
        if (void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
            return LoadedModule(handle);
        const char* message = ::dlerror();
        return "cannot load module " + fileName + ": " + (message ? message : "unknown error");
    }
    return "cannot load module " + fileName + ": " + reason;
}

void* LoadedModule::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace vantorel::linux_platform
