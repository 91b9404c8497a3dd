#include "platform/linux/speech/model_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel::linux_platform {
namespace {

// Opening, not access(): as root access() answers yes for any mode bits, and
// a broken symlink or a folder in a file's place must count as unreadable.
bool isReadableRegularFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

bool isSearchableFolder(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(path.c_str(), R_OK | X_OK) == 0;
}

}  // namespace

ModelFiles modelFilesIn(const std::filesystem::path& modelDirectory) {
    return {modelDirectory / "en-us", modelDirectory / "en-us.lm.bin",
            modelDirectory / "cmudict-en-us.dict"};
}

bool modelIsReadable(const ModelFiles& files) {
    if (!isSearchableFolder(files.acousticModel)) return false;
    for (const char* name : {"mdef", "means", "variances", "transition_matrices", "sendump",
                             "feat.params", "noisedict"}) {
        if (!isReadableRegularFile(files.acousticModel / name)) return false;
    }
    return isReadableRegularFile(files.languageModel) && isReadableRegularFile(files.dictionary);
}

}  // namespace vantorel::linux_platform
