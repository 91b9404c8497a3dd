#include "platform/linux/speech/model_files.h"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/speech/pocketsphinx_recognizer.h"
#include "platform/recognizer.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;

// A copy of the model's layout with empty files: availability looks at the
// files, never into them.
class ModelFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("vd-model-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left, and the damage of the
        // previous case when a test calls SetUp again.
        fs::remove_all(root);
        fs::create_directories(root / "en-us");
        for (const char* name : {"mdef", "means", "variances", "transition_matrices", "sendump",
                                 "feat.params", "noisedict"})
            touch(root / "en-us" / name);
        touch(root / "en-us.lm.bin");
        touch(root / "cmudict-en-us.dict");
    }
    void TearDown() override {
        // With an error_code these calls report instead of throwing, as a test may have removed
        // the folder already.
        std::error_code ignored;
        fs::permissions(root / "en-us", fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
    }
    static void touch(const fs::path& path) { std::ofstream(path) << "x"; }
    bool available() {
        PocketSphinxSpeechService speech(root);
        return Recognizer::onDevice(speech) != nullptr;
    }
    fs::path root;
};

TEST_F(ModelFolder, CompleteModelIsAvailable) { EXPECT_TRUE(available()); }

TEST_F(ModelFolder, AnyMissingOrUnreadablePieceMakesItUnavailable) {
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> breakages = {
        {"folder missing", [](const fs::path& r) { fs::remove_all(r); }},
        {"language model missing", [](const fs::path& r) { fs::remove(r / "en-us.lm.bin"); }},
        {"dictionary missing", [](const fs::path& r) { fs::remove(r / "cmudict-en-us.dict"); }},
        {"acoustic file missing", [](const fs::path& r) { fs::remove(r / "en-us" / "means"); }},
        {"folder in a file's place", [](const fs::path& r) {
             // The name still exists after this, so a check for mere existence would pass.
             fs::remove(r / "en-us" / "mdef");
             fs::create_directory(r / "en-us" / "mdef");
         }},
        {"dangling symlink", [](const fs::path& r) {
             fs::remove(r / "en-us.lm.bin");
             // The link itself exists and only its target does not, so the check has to follow
             // links.
             fs::create_symlink(r / "nowhere", r / "en-us.lm.bin");
         }},
    };
    for (const auto& [name, breakIt] : breakages) {
        // Rebuilds the whole folder before each case, so that every breakage is judged alone.
        SetUp();
        breakIt(root);
        EXPECT_FALSE(available()) << name;
    }
}

TEST_F(ModelFolder, UnreadableFileMakesItUnavailable) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
    fs::permissions(root / "cmudict-en-us.dict", fs::perms::none);
    EXPECT_FALSE(available());
}

TEST(PocketSphinxSpeechService, OnlyUSEnglishAndAlwaysAuthorized) {
    PocketSphinxSpeechService speech(VANTOREL_MODEL_DIR);
    EXPECT_EQ(speech.makeRecognizer({"en-GB"}), nullptr);
    EXPECT_EQ(speech.makeRecognizer({"de-DE"}), nullptr);
    auto recognizer = speech.makeRecognizer({"en-US"});
    ASSERT_NE(recognizer, nullptr);
    EXPECT_TRUE(recognizer->supportsOnDeviceRecognition());
    int status = -1;
    // The callback writes to a local variable that is read on the next line, so it has to run
    // before requestAuthorization returns; -1 would show that it had not.
    speech.requestAuthorization([&](int s) { status = s; });
    EXPECT_EQ(status, 3);
}

TEST(PocketSphinxSpeechService, InstalledModelIsAvailable) {
    // The install script puts the model in place; a machine without it must
    // fail here loudly rather than skip.
    PocketSphinxSpeechService speech(VANTOREL_MODEL_DIR);
    EXPECT_NE(Recognizer::onDevice(speech), nullptr) << "model missing in " << VANTOREL_MODEL_DIR;
}

}  // namespace
}  // namespace vantorel::linux_platform
