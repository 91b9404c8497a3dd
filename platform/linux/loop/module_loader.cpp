/*
 * Finds a module file near the running executable and loads it. LoadedModule::open tries the
 * folders of moduleSearchPath in order and returns either a module, whose symbols can then be
 * looked up, or a message for the user. Nothing here unloads a module, so addresses taken from it
 * stay valid.
 */
#include "platform/linux/loop/module_loader.h"

#include <dlfcn.h>

#include <mutex>
#include <system_error>

#ifndef VANTOREL_MODULE_DIR_FROM_EXECUTABLE
#error "VANTOREL_MODULE_DIR_FROM_EXECUTABLE: the installed modules' folder seen from the executable's"
#endif

namespace vantorel::linux_platform {

std::vector<std::filesystem::path> moduleSearchPath() {
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    // The real file, symbolic links resolved: an installation moved or linked
    // elsewhere keeps finding its own modules.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return folders;
    const auto executableFolder = executable.parent_path();
    folders.push_back(executableFolder);
    // From /opt/app/bin, a setting of ../lib/app gives /opt/app/lib/app.
    folders.push_back((executableFolder / VANTOREL_MODULE_DIR_FROM_EXECUTABLE).lexically_normal());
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
        // RTLD_NOW makes a missing function fail here, with a message, instead of at its first
        // call; RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
        if (void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL))
            return LoadedModule(handle);
        // The first file found decides: if it does not load, later folders are not tried. Reading
        // dlerror clears it, so it is read once.
        const char* message = ::dlerror();
        return "cannot load module " + fileName + ": " + (message ? message : "unknown error");
    }
    return "cannot load module " + fileName + ": " + reason;
}

void* LoadedModule::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace vantorel::linux_platform
