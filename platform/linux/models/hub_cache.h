// The Hugging Face hub's cache, in the layout its own client keeps, so that
// files other tools fetched are found here and ours serve them:
//
//   ROOT/models--ORG--NAME/blobs/<blob>                   the file's content
//   ROOT/models--ORG--NAME/snapshots/<revision>/<path>    a relative link to it
//   ROOT/models--ORG--NAME/refs/main                      a revision
//
// ROOT is HF_HUB_CACHE, else $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub,
// else ~/.cache/huggingface/hub, as the hub's client finds it. Beside it, the
// program keeps what it makes from the hub's files (the token table) in a
// folder of its own. Lookups only stat: no file is opened or hashed. Pure
// functions; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/models/catalogue.h"

namespace vantorel::linux_platform::models {

// The variables the cache's place is taken from; null or empty: unset.
struct CacheEnvironment {
    const char* hfHubCache = nullptr;
    const char* hfHome = nullptr;
    const char* xdgCacheHome = nullptr;
    const char* home = nullptr;

    static CacheEnvironment fromProcess();
};

// None when no variable gives a place (no HOME either).
std::optional<std::filesystem::path> hubCacheRoot(const CacheEnvironment& environment);

// The program's own cache folder: $XDG_CACHE_HOME/vantorel-dictation, else
// ~/.cache/vantorel-dictation.
std::optional<std::filesystem::path> ownCacheFolder(const CacheEnvironment& environment);

// "models--onnx-community--moonshine-base-ONNX".
std::string repositoryFolderName(std::string_view repository);

std::filesystem::path blobPath(const std::filesystem::path& root, const ModelSetup& setup, const HubFile& file);
std::filesystem::path snapshotPath(const std::filesystem::path& root, const ModelSetup& setup, const HubFile& file);
// The link's target as the hub's client writes it: "../../blobs/<blob>",
// one ".." more for each folder of the file's path.
std::filesystem::path snapshotLinkTarget(const HubFile& file);

// The token table made from a setup's tokenizer, named by the tokenizer's
// SHA-256, in the program's own cache folder.
std::filesystem::path tokensPath(const std::filesystem::path& ownFolder, const ModelSetup& setup);

// Whether `path` (links followed) is a regular file of `size` bytes.
bool isFileOfSize(const std::filesystem::path& path, std::uint64_t size);

// Where `file` of `setup` is in the cache, whole as far as its size tells:
// its snapshot link at the setup's revision, else its blob (fetched for
// another revision that holds the same content). None when neither has the
// file's size.
std::optional<std::filesystem::path> findInCache(const std::filesystem::path& root, const ModelSetup& setup,
                                                 const HubFile& file);

}  // namespace vantorel::linux_platform::models
