// What the tests of a source's saved files put in the file's place.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel::testing {

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct ThingInPlace {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
};

// Things other than a regular file that a saved file's place may hold, none
// of which a load may read or wait on: a folder, a named pipe, and a symbolic
// link to a file in `elsewhereFolder` holding `goodBytes`.
inline std::vector<ThingInPlace> thingsInAFilesPlace(const std::filesystem::path& elsewhereFolder,
                                                     const std::string& goodBytes) {
    namespace fs = std::filesystem;
    return {
        {"folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"symbolic link to a good state",
         [elsewhereFolder, goodBytes](const fs::path& p) {
             writeFile(elsewhereFolder / "elsewhere", goodBytes);
             fs::create_symlink(elsewhereFolder / "elsewhere", p);
         }},
    };
}

}  // namespace vantorel::testing
