// The user's cache files of this folder, whatever they hold: their names
// from an input source's name, a checksum and keyed lines for their text,
// writing bytes whole, reading one
// without following a symbolic link or waiting on something that is not a
// regular file, and replacing one whole. Nothing here throws; a file that
// cannot be read is no text, and a write that fails leaves the old file.
//
// Pure functions, and calls that do their own I/O; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel::linux_platform {

// A file name for `sourceName`: a readable part of letters, digits, "_" and
// "-" (at most 64 characters), "-", a hash of the whole name, then
// `extension` (with its dot). Empty for an empty name.
std::string cacheFileName(std::string_view sourceName, std::string_view extension);

// A 64-bit hash of `bytes` as 16 hexadecimal digits: the checksum line of
// the files.
std::string checksumOf(std::string_view bytes);

// The whole text of the regular file at `path` when it holds at most
// `mostBytes`; none otherwise (missing, a link, a pipe, too long, unreadable).
std::optional<std::string> readCacheFile(const std::filesystem::path& path, std::size_t mostBytes);

// The text of the line at `at` after `key` and a space, up to its line
// feed; `at` moves past the line. None when the line is not `key`'s or has
// no line feed.
std::optional<std::string_view> keyedLine(std::string_view text, std::size_t& at, std::string_view key);

// Writes all of `bytes` to `fd`; false when the system would not.
bool writeAll(int fd, std::string_view bytes);

// Replaces the file at `path` (inside `folder`, made first when missing,
// readable by the user alone) with `text`, through a temporary file renamed
// over it. False when that could not be done.
bool replaceCacheFile(const std::filesystem::path& folder, const std::filesystem::path& path, std::string_view text);

}  // namespace vantorel::linux_platform
