// The saved channel adaptation of a source: its file format, and files that
// are damaged, foreign or in the wrong place. The files are the user's:
// whatever is in them, a dictation only ever starts from a state this
// version wrote whole.
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/linux/adaptation/cache_file.h"
#include "platform/linux/adaptation/channel_adaptation_file.h"
#include "platform/linux/adaptation/front_end_cache.h"
#include "tests/adaptation/saved_file_fixtures.h"
#include "tests/speech/speech_fixtures.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::writeFile;

// A state of the model's shape (three streams of 13) with values of the
// sizes speech gives.
ChannelAdaptationState sampleState() {
    // The values are chosen so that a mix-up shows. The diagonals and biases differ by stream, and
    // the off-diagonal values change sign across the diagonal (-0.02 at row 0, column 1, and 0.02
    // at row 1, column 0), so swapped streams or a transposed matrix would not compare equal.
    ChannelAdaptationState state;
    state.format = {44100, 2};
    state.streamLengths = {13, 13, 13};
    state.guard.inUse = true;
    state.guard.recent = {{729, 2.0478609}, {527, 3.362162}};
    for (int f = 0; f < 3; ++f) {
        std::vector<double> matrix(13 * 13);
        for (int i = 0; i < 13; ++i) {
            for (int j = 0; j < 13; ++j) matrix[static_cast<std::size_t>(i * 13 + j)] = i == j ? 0.93 + 0.01 * f : 0.02 * (i - j);
        }
        state.transform.matrices.push_back(matrix);
        state.transform.biases.push_back(std::vector<double>(13, -0.25 * (f + 1)));
    }
    state.statisticsFrames = 1600;
    // 3 * 13 * 119 is 4641 values, rising by 7.5 from 1000 to 35800. No two are equal, so a lost
    // or shifted value is noticed.
    for (std::size_t i = 0; i < 3 * 13 * 119; ++i) state.statistics.push_back(1e3 + 7.5 * static_cast<double>(i));
    return state;
}

// Saves a state, checks where the file lies and who may read it, then compares the loaded fields
// with the originals.
TEST(ChannelAdaptationFile, SavedStateComesBackFromAPrivateFile) {
    TempFolder temp;
    const auto file = ChannelAdaptationFile::forSource(temp / "cache", "alsa_input.usb-Headset-00.mono");
    ASSERT_TRUE(file);
    // Beside the front-end state of the same source, never in its place.
    EXPECT_EQ(file->path().parent_path(), temp / "cache");
    EXPECT_NE(file->path().filename(), frontEndFileName("alsa_input.usb-Headset-00.mono"));
    EXPECT_FALSE(ChannelAdaptationFile::forSource(temp.path(), ""));

    const auto state = sampleState();
    ASSERT_TRUE(file->save(encodeChannelAdaptation(state)));
    struct stat info {};
    ASSERT_EQ(::stat(file->path().c_str(), &info), 0);
    // The mask keeps the permission bits with the set-id and sticky bits and leaves out the file
    // type, so the mode must be exactly read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const auto loaded = file->load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->format, state.format);
    EXPECT_EQ(loaded->streamLengths, state.streamLengths);
    EXPECT_TRUE(loaded->guard.inUse);
    // Fatal on a wrong count, since the next line indexes the second score.
    ASSERT_EQ(loaded->guard.recent.size(), 2u);
    EXPECT_FLOAT_EQ(loaded->guard.recent[1].gain, 3.362162f);
    // Kept as single precision: as much as the engine reads.
    for (std::size_t f = 0; f < 3; ++f) {
        for (std::size_t i = 0; i < 169; ++i)
            EXPECT_FLOAT_EQ(loaded->transform.matrices[f][i], state.transform.matrices[f][i]);
        for (std::size_t i = 0; i < 13; ++i) EXPECT_FLOAT_EQ(loaded->transform.biases[f][i], state.transform.biases[f][i]);
    }
    EXPECT_FLOAT_EQ(loaded->statisticsFrames, 1600);
    // The sizes must agree before the loop below indexes both lists by the original's length.
    ASSERT_EQ(loaded->statistics.size(), state.statistics.size());
    for (std::size_t i = 0; i < state.statistics.size(); ++i) EXPECT_FLOAT_EQ(loaded->statistics[i], state.statistics[i]);
    // The whole state stays small.
    EXPECT_LT(fs::file_size(file->path()), 128u * 1024u);
}

// Every case is refused both as bytes in memory and as a file on disk. The untouched text has to
// decode first, or the refusals would prove nothing.
TEST(ChannelAdaptationFile, ADamagedForeignOrStrangeFileIsNoState) {
    const std::string good = encodeChannelAdaptation(sampleState());
    ASSERT_TRUE(decodeChannelAdaptation(good));
    // Changes the first match and leaves the check line as it was, so the text and its checksum no
    // longer agree. The expectation names a search text that the format no longer contains.
    const auto replaced = [&good](const std::string& from, const std::string& to) {
        auto text = good;
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    // The same change with the check made good again: only the values tell.
    const auto rewritten = [&replaced](const std::string& from, const std::string& to) {
        auto text = replaced(from, to);
        // The checksum covers everything before the check line, so the old line is cut off and a
        // new one computed over what remains.
        text = text.substr(0, text.find("check "));
        return text + "check " + checksumOf(text) + "\n";
    };
    // A control: rewriting a value to itself must still decode. This shows that the helper makes a
    // valid check line, and that the rewritten cases below are refused for their content.
    ASSERT_TRUE(decodeChannelAdaptation(rewritten("in-use 1", "in-use 1")));
    // Written whole, with a good check, but values no learner makes.
    const auto encoded = [](auto change) {
        // Each call changes a fresh sample, so no case carries over the damage of another.
        auto state = sampleState();
        change(state);
        return encodeChannelAdaptation(state);
    };
    // A consistent state of the other kind: a sum of 500 over 500 frames gives the mean of 1. It
    // is refused here for being foreign, not for being malformed.
    FrontEndState frontEnd;
    frontEnd.mean.assign(13, 1.0f);
    frontEnd.sum.assign(13, 500.0f);
    frontEnd.frames = 500;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Three kinds of damage: text cut, extended or changed under its old check, states encoded
    // with bad values, and lines rewritten under a new check. Some leave two parts in
    // disagreement: dropping the last matrix and bias leaves two for three stream lengths, and
    // "scores 3" announces one more score than follows.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"garbage", "\x7f" "ELF\x02\x01\x01 not a state at all"},
        {"a front-end state", encodeFrontEndState(frontEnd)},
        {"cut short", good.substr(0, good.size() / 2)},
        {"last line feed missing", good.substr(0, good.size() - 1)},
        {"one value changed", replaced("in-use 1", "in-use 0")},
        {"another version", replaced("adaptation 1\n", "adaptation 2\n")},
        {"trailing bytes", good + "x"},
        {"no check", good.substr(0, good.find("check "))},
        {"too long", good + std::string(300 * 1024, ' ')},
        {"not a number", encoded([](ChannelAdaptationState& s) { s.transform.biases[1][4] = std::nan(""); })},
        {"infinite", encoded([](ChannelAdaptationState& s) { s.statistics[17] = HUGE_VAL; })},
        {"transform out of range", encoded([](ChannelAdaptationState& s) { s.transform.matrices[0][0] = 1e9; })},
        {"statistics out of range", encoded([](ChannelAdaptationState& s) { s.statistics[0] = 1e30; })},
        {"a stream missing its values", encoded([](ChannelAdaptationState& s) { s.transform.matrices.pop_back(), s.transform.biases.pop_back(); })},
        {"statistics too few", encoded([](ChannelAdaptationState& s) { s.statistics.pop_back(); })},
        {"a stream of no length", encoded([](ChannelAdaptationState& s) { s.streamLengths[2] = 0; })},
        {"too many streams", encoded([](ChannelAdaptationState& s) { s.streamLengths.assign(9, 1); })},
        {"no sample rate", encoded([](ChannelAdaptationState& s) { s.format.sampleRate = 0; })},
        {"no channels", encoded([](ChannelAdaptationState& s) { s.format.channels = 0; })},
        {"negative frames", encoded([](ChannelAdaptationState& s) { s.statisticsFrames = -5; })},
        {"a score of no length", encoded([](ChannelAdaptationState& s) { s.guard.recent[0].frames = 0; })},
        {"scores miscounted", rewritten("scores 2 ", "scores 3 ")},
        {"in use neither yes nor no", rewritten("in-use 1", "in-use 2")},
        {"a line out of order", rewritten("format 44100 2\nstreams 13 13 13", "streams 13 13 13\nformat 44100 2")},
        {"a fraction of a channel", rewritten("format 44100 2", "format 44100 2.5")},
    };
    TempFolder temp;
    const auto file = ChannelAdaptationFile::forSource(temp.path(), "mic");
    for (const auto& c : cases) {
        EXPECT_FALSE(decodeChannelAdaptation(c.bytes)) << c.name;
        // Each case overwrites the same path, so load meets just the current bytes.
        writeFile(file->path(), c.bytes);
        EXPECT_FALSE(file->load()) << c.name;
    }

    // Things in the file's place: none is read, none holds the caller.
    for (const auto& place : testing::thingsInAFilesPlace(temp.path(), good)) {
        // Clears what the last round left, which may be a folder as well as a file; a path that
        // does not exist is no error.
        fs::remove_all(file->path());
        place.make(file->path());
        EXPECT_FALSE(file->load()) << place.name;
    }
    // A link in the file's place is replaced, never written through.
    fs::remove_all(file->path());
    // The target has known contents, so that a write through the link would show when it is read
    // back.
    writeFile(temp / "elsewhere", "someone else's");
    fs::create_symlink(temp / "elsewhere", file->path());
    EXPECT_TRUE(file->save(good));
    // Looks at the path itself without following it. With the read below, this tells a replaced
    // link from one that was written through.
    EXPECT_FALSE(fs::is_symlink(file->path()));
    std::ifstream elsewhere(temp / "elsewhere");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(elsewhere), {}), "someone else's");
}

}  // namespace
}  // namespace vantorel::linux_platform
