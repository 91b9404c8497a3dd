/*
 * Works out where model files and the token table live on disk, from environment values and a
 * setup's pinned names. The root functions turn the environment into folders, the path functions
 * build on a root the caller passes in, and findInCache joins them with a size check. Nothing is
 * created here, and an absent place comes back as an empty optional.
 */
#include "platform/linux/models/hub_cache.h"

#include <sys/stat.h>

#include <cstdlib>

namespace vantorel::linux_platform::models {
namespace {

namespace fs = std::filesystem;

bool isSet(const char* value) { return value && *value; }

// XDG_CACHE_HOME as the base directory convention has it: a relative one is
// invalid and ignored.
std::optional<fs::path> cacheHome(const CacheEnvironment& environment) {
    // A relative value falls through to HOME, just as an unset one does.
    if (isSet(environment.xdgCacheHome) && environment.xdgCacheHome[0] == '/') return fs::path(environment.xdgCacheHome);
    if (isSet(environment.home)) return fs::path(environment.home) / ".cache";
    return std::nullopt;
}

}  // namespace

CacheEnvironment CacheEnvironment::fromProcess() {
    // The pointers are getenv's own, so they must be used before the environment is changed.
    return CacheEnvironment{std::getenv("HF_HUB_CACHE"), std::getenv("HF_HOME"), std::getenv("XDG_CACHE_HOME"),
                            std::getenv("HOME")};
}

std::optional<fs::path> hubCacheRoot(const CacheEnvironment& environment) {
    if (isSet(environment.hfHubCache)) return fs::path(environment.hfHubCache);
    if (isSet(environment.hfHome)) return fs::path(environment.hfHome) / "hub";
    if (auto home = cacheHome(environment)) return *home / "huggingface" / "hub";
    return std::nullopt;
}

std::optional<fs::path> ownCacheFolder(const CacheEnvironment& environment) {
    if (auto home = cacheHome(environment)) return *home / "vantorel-dictation";
    return std::nullopt;
}

std::string repositoryFolderName(std::string_view repository) {
    std::string name = "models--";
    for (const char c : repository) {
        if (c == '/')
            name += "--";
        else
            name += c;
    }
    return name;
}

fs::path blobPath(const fs::path& root, const ModelSetup& setup, const HubFile& file) {
    return root / repositoryFolderName(setup.repository) / "blobs" / std::string(file.blob);
}

fs::path snapshotPath(const fs::path& root, const ModelSetup& setup, const HubFile& file) {
    return root / repositoryFolderName(setup.repository) / "snapshots" / std::string(setup.revision) /
           std::string(file.path);
}

fs::path snapshotLinkTarget(const HubFile& file) {
    // From snapshots/<revision>/<folders...>/ up to the repository's folder.
    fs::path target = "..";
    // Two steps up leave the revision and "snapshots"; each slash in the path adds one.
    // "tokenizer.json" gives "../../blobs/...", "onnx/encoder_model.onnx" gives
    // "../../../blobs/...".
    target /= "..";
    for (const char c : file.path) {
        if (c == '/') target /= "..";
    }
    return target / "blobs" / std::string(file.blob);
}

fs::path tokensPath(const fs::path& ownFolder, const ModelSetup& setup) {
    // Setups with the same tokenizer get the same path and so share one table.
    const auto& tokenizer = setup.files[setup.engine.tokenizer];
    return ownFolder / "tokens" / (std::string(tokenizer.sha256) + ".txt");
}

bool isFileOfSize(const fs::path& path, std::uint64_t size) {
    struct stat info {};
    // A missing file or dangling link makes stat fail, which reads as false.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == size;
}

std::optional<fs::path> findInCache(const fs::path& root, const ModelSetup& setup, const HubFile& file) {
    auto snapshot = snapshotPath(root, setup, file);
    if (isFileOfSize(snapshot, file.size)) return snapshot;
    auto blob = blobPath(root, setup, file);
    if (isFileOfSize(blob, file.size)) return blob;
    return std::nullopt;
}

}  // namespace vantorel::linux_platform::models
