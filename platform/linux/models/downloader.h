// Downloading a setup into the hub's cache: the interface between the front
// end and the module libvantorel-dictation-download.so (libcurl, libcrypto),
// which only `--download-model` loads, so that no other run pays for them.
//
// Every file is fetched from ENDPOINT/REPOSITORY/resolve/REVISION/PATH into
// blobs/<blob>.incomplete, resumed with an HTTP Range where a cut download
// left one, checked against its pinned SHA-256 (and size), then renamed to
// its blob and linked from the revision's snapshot: a lookup never sees a
// half or altered file. Files already in the cache are hashed, not fetched
// again; a damaged one is fetched anew. The token table is made from the
// tokenizer and checked the same way. One download at a time per file, as
// the hub's client does: a lock in ROOT/.locks/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/models/catalogue.h"
#include "platform/platform.h"

namespace vantorel::linux_platform::models {

// What the download is told by the environment, read once by the caller.
struct DownloadSettings {
    std::filesystem::path cacheRoot;    // the hub's cache
    std::filesystem::path ownFolder;    // the program's cache folder (token tables)
    std::string endpoint = "https://huggingface.co";  // HF_ENDPOINT, without a trailing "/"
    // HF_TOKEN: sent as a bearer token to the endpoint's own scheme, host
    // and port alone, never where it redirects elsewhere; never written out.
    std::optional<std::string> token;
    bool offline = false;               // HF_HUB_OFFLINE: use the cache alone
    double connectSeconds = 10;         // HF_HUB_ETAG_TIMEOUT: to connect and get an answer
    double stallSeconds = 10;           // HF_HUB_DOWNLOAD_TIMEOUT: a transfer that brings nothing for so long ends
};

// Reads HF_ENDPOINT, HF_TOKEN, HF_HUB_OFFLINE, HF_HUB_ETAG_TIMEOUT and
// HF_HUB_DOWNLOAD_TIMEOUT; the folders are given. Proxies are libcurl's own
// variables (https_proxy, no_proxy, ...).
DownloadSettings downloadSettingsFromEnvironment(std::filesystem::path cacheRoot, std::filesystem::path ownFolder);

// Told, on the downloading thread, how far each file is. `bytes` grows to
// `total`; the last call for a file has them equal (a file found whole in
// the cache gets that call alone). Called often: the observer rates it.
class DownloadObserver {
public:
    virtual ~DownloadObserver() = default;
    virtual void progress(std::string_view file, std::uint64_t bytes, std::uint64_t total) = 0;
};

inline constexpr const char* kDownloadModuleFile = "libvantorel-dictation-download.so";

}  // namespace vantorel::linux_platform::models

// The module's one export. Fetches `setup` as the settings say, telling
// `observer`. True when every file is in the cache, whole and checked; else
// false with `error` set (ModelsError). Blocks until done; one thread.
extern "C" bool vantorel_download_setup(const vantorel::linux_platform::models::ModelSetup* setup,
                                        const vantorel::linux_platform::models::DownloadSettings* settings,
                                        vantorel::linux_platform::models::DownloadObserver* observer,
                                        vantorel::Error* error);
