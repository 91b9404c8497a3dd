// Opening the file that a file request names, before any decoder sees it.
#pragma once

#include <filesystem>
#include <variant>

#include "platform/platform.h"

namespace vantorel::linux_platform {

// Opens `path` for reading without ever waiting on it: only a regular file is
// accepted (a named pipe or a device could block or never end). The answer is
// an open descriptor (the caller's) or the error to report.
std::variant<int, Error> openRegularFile(const std::filesystem::path& path);

}  // namespace vantorel::linux_platform
