/*
 * Checks how a setup of speech models is chosen by name or folder, where its files lie in a hub
 * cache, and which of them are missing. The tests on names and paths compare computed values only.
 * The last test works on real files in a temporary folder, passing a folder choice to
 * `locateSetup` and its result on to `notInstalledLine`.
 */
#include "platform/linux/models/setup_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/linux/models/models_errors.h"

namespace vantorel::linux_platform::models {
namespace {

namespace fs = std::filesystem;

TEST(HubCache, RootFollowsTheHubClientsVariables) {
    struct Case {
        CacheEnvironment environment;
        std::optional<fs::path> root;
    };
    // Each row drops or spoils the source that won before it, so the rows fix the precedence. An
    // empty value counts as unset, and a relative third value is passed over for the home folder.
    const Case cases[] = {
        {{"/c/hub", "/h", "/x", "/home/a"}, fs::path("/c/hub")},
        {{"", "/h", "/x", "/home/a"}, fs::path("/h/hub")},
        {{nullptr, nullptr, "/x", "/home/a"}, fs::path("/x/huggingface/hub")},
        {{nullptr, nullptr, "relative", "/home/a"}, fs::path("/home/a/.cache/huggingface/hub")},
        {{nullptr, nullptr, nullptr, nullptr}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(hubCacheRoot(c.environment), c.root);
    EXPECT_EQ(ownCacheFolder({nullptr, nullptr, nullptr, "/home/a"}), fs::path("/home/a/.cache/vantorel-dictation"));
}

TEST(HubCache, PathsAreTheHubClientsLayout) {
    const auto& setup = *findSetup("moonshine-tiny");
    const auto& encoder = setup.files[setup.engine.encoder];
    const auto& tokenizer = setup.files[setup.engine.tokenizer];
    EXPECT_EQ(repositoryFolderName(setup.repository), "models--onnx-community--moonshine-tiny-ONNX");
    EXPECT_EQ(snapshotPath("/r", setup, encoder),
              fs::path("/r/models--onnx-community--moonshine-tiny-ONNX/snapshots/"
                       "a6da1241cd305dcd64eab1edbd615f2bb9aabb95/onnx/encoder_model_quantized.onnx"));
    // The target is relative to the link's own folder: from `snapshots/<revision>/onnx` three
    // steps up reach the repository folder that holds `blobs`. The tokenizer lies directly in the
    // revision folder, so two are enough.
    EXPECT_EQ(snapshotLinkTarget(encoder), fs::path("../../../blobs") / std::string(encoder.sha256));
    // A file kept in Git: its blob is named by the Git object, not the SHA-256.
    EXPECT_EQ(snapshotLinkTarget(tokenizer), fs::path("../../blobs/3e2e6918436f479b267467608eccc4ade30c251c"));
}

TEST(Catalogue, NamesAndTheDefault) {
    EXPECT_EQ(findSetup("default"), &defaultSetup());
    EXPECT_EQ(defaultSetup().name, "moonshine-base");
    EXPECT_EQ(findSetup("moonshine"), nullptr);
    EXPECT_EQ(findSetup("Moonshine-Tiny"), nullptr);
    for (const auto& setup : catalogue()) {
        // Compares addresses, not contents: two entries sharing a name would fail here, since one
        // name leads to one entry.
        EXPECT_EQ(findSetup(setup.name), &setup);
        EXPECT_EQ(setup.revision.size(), 40u);
        for (const auto& file : setup.files) EXPECT_EQ(file.sha256.size(), 64u) << file.path;
    }
}

TEST(SetupChoice, NamesFoldersAndErrors) {
    // The flag decides what an absent value means: the default setup when false, `noSetupGiven`
    // when true.
    EXPECT_EQ(std::get<SetupChoice>(chooseSetup(std::nullopt, false)).setup, &defaultSetup());
    EXPECT_EQ(std::get<SetupChoice>(chooseSetup("moonshine-tiny", true)).setup, findSetup("moonshine-tiny"));
    const auto folder = std::get<SetupChoice>(chooseSetup("./my-setup", true));
    EXPECT_EQ(folder.setup, nullptr);
    EXPECT_TRUE(folder.folder.is_absolute());
    const struct {
        std::optional<std::string> value;
        // A bare word is taken as a setup name, never as a folder; `./my-setup` above is a folder.
        ModelsError code;
    } errors[] = {{std::nullopt, ModelsError::noSetupGiven}, {"", ModelsError::noSetupGiven},
                  {"moonshine-huge", ModelsError::unknownSetup}};
    for (const auto& e : errors) {
        const auto chosen = chooseSetup(e.value, true);
        ASSERT_TRUE(std::holds_alternative<Error>(chosen));
        EXPECT_EQ(std::get<Error>(chosen).domain, kModelsErrorDomain);
        EXPECT_EQ(std::get<Error>(chosen).code, static_cast<int>(e.code));
    }
}

class FolderSetup : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` overwrites the X's in place, so the pattern must be a writable string and is
        // read back only afterwards.
        std::string pattern = (fs::temp_directory_path() / "vd-setup-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // `locateSetup` looks. Writing again replaces the old content.
    void write(const char* name, const std::string& text) { std::ofstream(folder_ / name) << text; }
    fs::path folder_;
};

TEST_F(FolderSetup, EveryFileMustBeThereAndNotEmpty) {
    const SetupChoice choice{nullptr, folder_};
    write(kFolderEncoder, "e");
    write(kFolderDecoder, "");
    auto located = locateSetup(choice, {});
    EXPECT_EQ(located.missing, (std::vector<std::string>{kFolderDecoder, kFolderTokens}));
    EXPECT_NE(notInstalledLine(choice, located).find("missing: decoder.onnx, tokens.txt"), std::string::npos);
    write(kFolderDecoder, "d");
    write(kFolderTokens, "t");
    located = locateSetup(choice, {});
    // The voice activity file has not been written yet: a folder without it is still complete.
    EXPECT_TRUE(located.missing.empty());
    EXPECT_EQ(located.files.encoder, folder_ / kFolderEncoder);
    // Its own voice activity model wins over the shipped one.
    write(kVoiceActivityFile, "v");
    EXPECT_EQ(locateSetup(choice, {}).files.voiceActivity, folder_ / kVoiceActivityFile);
}

}  // namespace
}  // namespace vantorel::linux_platform::models
