// The saved front-end states: the folder, the file names made from the sound
// server's source names, the file format, and files that are damaged or
// cannot be written.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/linux/adaptation/front_end_cache.h"
#include "tests/adaptation/saved_file_fixtures.h"
#include "tests/speech/speech_fixtures.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::writeFile;

// NAME-HASH.state: NAME 1 to 64 of [A-Za-z0-9_-], HASH 16 lowercase hex digits.
bool isSafeStateFileName(std::string_view name) {
    // Works from the end backwards, since a readable part may itself hold dashes: first the ending
    // comes off, then the last 16 characters are taken as the hash, and what stands before the
    // dash is the readable part.
    constexpr std::string_view kEnd = ".state";
    constexpr std::size_t kHashDigits = 16;
    if (!name.ends_with(kEnd)) return false;
    name.remove_suffix(kEnd.size());
    // The shortest accepted stem is one readable character, the dash and 16 digits, 18 in all. The
    // sizes are unsigned, so without this check the subtractions below would wrap around on a
    // short name.
    if (name.size() < kHashDigits + 2) return false;
    const auto hash = name.substr(name.size() - kHashDigits);
    const auto readable = name.substr(0, name.size() - kHashDigits - 1);
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const auto isPlain = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    // The readable part starts at 0, so its length is also the index of the dash after it.
    return name[readable.size()] == '-' && std::all_of(hash.begin(), hash.end(), isHex) && readable.size() <= 64 &&
           std::all_of(readable.begin(), readable.end(), isPlain);
}

// Thirteen means falling by 4.1 from about 53.7 to about 4.5, with sums 709 times as large. The
// added third has no short decimal form, so a saved form that dropped digits would show up in the
// exact comparisons.
FrontEndState sampleState() {
    FrontEndState state;
    for (int i = 0; i < 13; ++i) {
        state.mean.push_back(53.37f - 4.1f * i + 1.0f / 3.0f);
        state.sum.push_back(state.mean.back() * 709.0f);
    }
    state.frames = 709;
    return state;
}

// Reads the bytes as they are; a file that cannot be opened gives an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type that
// st_mode also carries.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The two variables go in as arguments, with a null pointer for an unset one, so the test does not
// have to touch the environment of its own process.
TEST(FrontEndCache, FolderFollowsTheCacheConvention) {
    struct Case {
        const char* xdgCacheHome;
        const char* home;
        std::optional<fs::path> folder;
    };
    // The first usable value wins: an absolute cache home, then an absolute home with .cache
    // added. Unset, empty and relative values are passed over alike, and when both are unusable
    // there is no folder at all.
    const std::vector<Case> cases = {
        {"/x/cache", "/home/u", "/x/cache/vantorel-dictation"},
        {nullptr, "/home/u", "/home/u/.cache/vantorel-dictation"},
        {"", "/home/u", "/home/u/.cache/vantorel-dictation"},
        {"relative/cache", "/home/u", "/home/u/.cache/vantorel-dictation"},  // not absolute: ignored
        {"/x/cache", nullptr, "/x/cache/vantorel-dictation"},
        {nullptr, nullptr, std::nullopt},
        {"", "", std::nullopt},
        {nullptr, "relative/home", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frontEndCacheFolder(c.xdgCacheHome, c.home), c.folder)
            << (c.xdgCacheHome ? c.xdgCacheHome : "(unset)") << " / " << (c.home ? c.home : "(unset)");
    }
}

TEST(FrontEndCache, ASourceNameNeverLeavesTheFolderOrCollides) {
    const std::string longName(1000, 'x');
    // Besides names that would climb out of the folder, the list holds pairs that differ only
    // where the readable part cannot show it, such as "a/b" and "a_b"; there only the hash keeps
    // the files apart. The name with a nul inside is given its length, 10, because the string
    // would otherwise end at the nul.
    const std::vector<std::string> names = {
        "alsa_input.pci-0000_00_1f.3.analog-stereo",
        "alsa_input.pci-0000_00_1f_3_analog-stereo",  // reads the same once made safe
        "mic.monitor",
        "..",
        ".",
        "/",
        "../../../etc/passwd",
        "a/b",
        "a_b",
        std::string("nul\0inside", 10),
        "line\nfeed\ttab\x01\x7f",
        "-starts-with-a-dash",
        "Mikrofon (USB) \xc3\xa4\xe2\x80\xae",
        "\xff\xfe not utf-8",
        longName,
        longName + "y",  // differs only beyond the readable part
    };
    const fs::path folder = "/cache/vantorel-dictation";
    std::set<std::string> seen;
    for (const auto& name : names) {
        const auto fileName = frontEndFileName(name);
        EXPECT_TRUE(isSafeStateFileName(fileName)) << "\"" << name << "\" -> \"" << fileName << "\"";
        // 64 readable characters, the dash, 16 digits and the 6 characters of ".state" make 87.
        EXPECT_LE(fileName.size(), 87u);
        // The set refuses a name that it already holds, which would mean that two sources
        // overwrite each other's state.
        EXPECT_TRUE(seen.insert(fileName).second) << "two names share " << fileName;
        const auto file = FrontEndStateFile::forSource(folder, name);
        ASSERT_TRUE(file);
        // A slash left in the file name would add a level to the path, and the parent would no
        // longer be the folder itself.
        EXPECT_EQ(file->path().parent_path(), folder) << name;
        EXPECT_EQ(file->path().filename(), fileName);
        // The same name always gives the same file.
        EXPECT_EQ(frontEndFileName(name), fileName);
    }
    EXPECT_EQ(frontEndFileName(""), "");
    EXPECT_FALSE(FrontEndStateFile::forSource(folder, ""));
}

TEST(FrontEndCache, SavedStateComesBackExactlyFromAPrivateFile) {
    TempFolder temp;
    const auto folder = temp / "made" / "for" / "it";  // missing parts are made
    const auto file = FrontEndStateFile::forSource(folder, "alsa_input.usb-headset");
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->load(13));
    const auto state = sampleState();
    // Under this mask, files and folders made with the usual default modes would be readable by
    // others (0644 and 0755), so the 0600 and 0700 below can only come from the saving code asking
    // for them.
    const mode_t previous = ::umask(022);
    const bool saved = file->save(state);
    ::umask(previous);
    // Checked only now because a failed ASSERT leaves the test at once; the mask belongs to the
    // whole process and has to be put back first.
    ASSERT_TRUE(saved);

    const auto loaded = file->load(13);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->mean, state.mean);  // bit for bit
    EXPECT_EQ(loaded->sum, state.sum);
    EXPECT_EQ(loaded->frames, state.frames);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(temp / "made"), 0700u);
    EXPECT_EQ(modeOf(file->path()), 0600u);
    // Saved again: replaced whole, and no temporary file stays behind.
    auto changed = state;
    changed.frames = 500;
    ASSERT_TRUE(file->save(changed));
    EXPECT_EQ(file->load(13)->frames, 500);
    // Counts the entries in the folder: a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    // Another decoder's coefficient count: not this decoder's state.
    EXPECT_FALSE(file->load(12));
}

TEST(FrontEndCache, ADamagedOrStrangeFileIsNoState) {
    const std::string good = encodeFrontEndState(sampleState());
    // The control: the untouched bytes do decode, so the rejections below come from the damage
    // done to them.
    ASSERT_TRUE(decodeFrontEndState(good));
    // Text that is not found fails the test, and the replace that follows then throws, so a case
    // cannot slip through with its bytes unchanged.
    const auto replaced = [&good](const std::string& from, const std::string& to) {
        auto text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // Written whole, with a good check, but values no decoder has.
    const auto encoded = [](auto change) {
        auto state = sampleState();
        change(state);
        return encodeFrontEndState(state);
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each case is meant to be wrong in one way. 708 frames would be a plausible count, so only
    // the check can tell that the digit was changed; the cases with no values and with 65 change
    // both lists alike, so that unequal lengths are not what gives them away.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"garbage", "\x89PNG\r\n\x1a\n not a state at all"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"last line feed missing", good.substr(0, good.size() - 1)},
        {"one digit changed", replaced("frames 709", "frames 708")},
        {"another version", replaced("state 1\n", "state 2\n")},
        {"trailing bytes", good + "x"},
        {"no check", good.substr(0, good.find("check "))},
        {"too long", good + std::string(20000, ' ')},
        {"not a number", encoded([](FrontEndState& s) { s.mean[3] = std::nanf(""); })},
        {"infinite", encoded([](FrontEndState& s) { s.sum[0] = HUGE_VALF; })},
        {"out of range", encoded([](FrontEndState& s) { s.mean[0] = 1e30f; })},
        {"lengths differ", encoded([](FrontEndState& s) { s.sum.pop_back(); })},
        {"no values", encoded([](FrontEndState& s) { s.mean.clear(), s.sum.clear(); })},
        {"too many values", encoded([](FrontEndState& s) { s.mean.resize(65, 1.0f), s.sum.resize(65, 1.0f); })},
        {"negative frames", encoded([](FrontEndState& s) { s.frames = -1; })},
    };
    TempFolder temp;
    const auto file = FrontEndStateFile::forSource(temp.path(), "mic");
    for (const auto& c : cases) {
        EXPECT_FALSE(decodeFrontEndState(c.bytes)) << c.name;
        // Overwrites the bytes of the case before, so that the same damage is tried through the
        // file as well as through the decoder.
        writeFile(file->path(), c.bytes);
        EXPECT_FALSE(file->load(13)) << c.name;
    }

    // Things in the file's place: none is read, none holds the caller.
    for (const auto& place : testing::thingsInAFilesPlace(temp.path(), good)) {
        // Making a folder, a pipe or a link fails where something already exists. For a link this
        // removes the link itself and leaves its target.
        fs::remove_all(file->path());
        place.make(file->path());
        // Opening a pipe that has no writer would normally block the test here. The link leads to
        // good bytes, so a load that followed it would return a state and be noticed.
        EXPECT_FALSE(file->load(13)) << place.name;
    }
}

TEST(FrontEndCache, AStateThatCannotBeWrittenFailsQuietlyAndChangesNothing) {
    TempFolder temp;
    const auto state = sampleState();
    {
        // The folder's place is taken by a file (permissions would not stop
        // a test run as root).
        writeFile(temp / "taken", "a file");
        // No folder can be made where a regular file stands, whoever runs the test.
        const auto file = FrontEndStateFile::forSource(temp / "taken", "mic");
        EXPECT_FALSE(file->save(state));
        EXPECT_EQ(readFile(temp / "taken"), "a file");
    }
    {
        const auto file = FrontEndStateFile::forSource(temp / "cache", "mic");
        // This also makes the cache folder above it, so the save gets as far as putting the file
        // in its place, and a regular file cannot replace a directory.
        fs::create_directories(file->path());  // a folder where the file goes
        EXPECT_FALSE(file->save(state));
        EXPECT_TRUE(fs::is_directory(file->path()));
        // No temporary file is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(temp / "cache"), fs::directory_iterator()), 1);
    }
}

}  // namespace
}  // namespace vantorel::linux_platform
