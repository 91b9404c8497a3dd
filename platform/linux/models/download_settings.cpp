#include <cmath>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "platform/linux/models/downloader.h"

namespace vantorel::linux_platform::models {
namespace {

const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// As the hub's client reads its switches: 1, ON, YES or TRUE, in any case.
bool isTrue(const char* value) {
    if (!value) return false;
    for (const char* word : {"1", "on", "yes", "true"}) {
        if (::strcasecmp(value, word) == 0) return true;
    }
    return false;
}

// Seconds: a number above 0, else `fallback`; capped at a day, which is
// beyond any use and within what libcurl's longs of milliseconds hold.
double seconds(const char* value, double fallback) {
    if (!value) return fallback;
    char* end = nullptr;
    const double parsed = std::strtod(value, &end);
    if (end == value || *end != '\0' || !(parsed > 0) || std::isnan(parsed)) return fallback;
    return std::min(parsed, 86400.0);
}

}  // namespace

DownloadSettings downloadSettingsFromEnvironment(std::filesystem::path cacheRoot, std::filesystem::path ownFolder) {
    DownloadSettings settings;
    settings.cacheRoot = std::move(cacheRoot);
    settings.ownFolder = std::move(ownFolder);
    if (const char* endpoint = variable("HF_ENDPOINT")) {
        settings.endpoint = endpoint;
        while (settings.endpoint.size() > 1 && settings.endpoint.back() == '/') settings.endpoint.pop_back();
    }
    if (const char* token = variable("HF_TOKEN")) settings.token = std::string(token);
    settings.offline = isTrue(variable("HF_HUB_OFFLINE"));
    settings.connectSeconds = seconds(variable("HF_HUB_ETAG_TIMEOUT"), settings.connectSeconds);
    settings.stallSeconds = seconds(variable("HF_HUB_DOWNLOAD_TIMEOUT"), settings.stallSeconds);
    return settings;
}

}  // namespace vantorel::linux_platform::models
