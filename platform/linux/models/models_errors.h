// The errors of choosing and downloading models. Domain and codes are
// stable: hosts see them on standard error as "start failed: DOMAIN CODE",
// and the README lists them.
#pragma once

#include <string>

#include "platform/platform.h"

namespace vantorel::linux_platform::models {

inline constexpr const char* kModelsErrorDomain = "vantorel-dictation.models";

enum class ModelsError : int {
    unknownSetup = 1,        // a name that is no setup of the catalogue
    hubUnreachable = 2,      // no connection to the hub (no network, name not resolved, TLS refused, timeout)
    downloadBrokeOff = 3,    // the connection broke off mid-file, again and again: what came is kept to resume
    notOnHub = 4,            // the hub has no such file (HTTP 404)
    hubRefused = 5,          // the hub refused access (HTTP 401, 403)
    hubFailed = 6,           // another HTTP error
    checksumMismatch = 7,    // what came is not the pinned file (SHA-256 or size): not kept
    diskFull = 8,            // no room in the cache (ENOSPC, EDQUOT)
    noWriteAccess = 9,       // the cache folder may not be written (EACCES, EPERM, EROFS)
    cacheUnwritable = 10,    // another failure of writing the cache
    offline = 11,            // HF_HUB_OFFLINE is set and the files are not all in the cache
    moduleNotLoaded = 12,    // libvantorel-dictation-download.so could not be loaded
    noCacheFolder = 13,      // no variable says where the cache is (HOME unset)
    noSetupGiven = 14,       // --model is the last argument, or its value is empty
    notInstalled = 15,       // a dictation's setup is not all there (by size): the description says how to get it
};

inline Error modelsError(ModelsError code, std::string description) {
    return Error{kModelsErrorDomain, static_cast<int>(code), std::move(description)};
}

}  // namespace vantorel::linux_platform::models
