// A setup in the hub cache that is damaged where a dictation looks for it:
// --check answers by size alone, and a dictation ends with an error that says
// what is wrong (how to download it again, or which file is bad), never with
// a silent end or the engine's end of the process. The cache is made of links
// to moonshine-tiny's files in the hub cache of the user running the tests
// (scripts/test.sh downloads them there), one of them replaced per case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/linux/models/catalogue.h"
#include "platform/linux/models/hub_cache.h"
#include "platform/linux/models/setup_files.h"
#include "tests/support/event_lines.h"
#include "tests/support/process_runner.h"

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;
namespace models = linux_platform::models;
using namespace std::chrono_literals;

const models::ModelSetup& tiny() { return *models::findSetup("moonshine-tiny"); }

const char* kSpeech = VANTOREL_TESTDATA_DIR "/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";

class DamagedCache : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vd-damaged-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
        const auto downloaded = models::locateSetup({&tiny(), {}}, models::CacheEnvironment::fromProcess());
        ASSERT_TRUE(models::isInstalled(downloaded))
            << models::notInstalledLine({&tiny(), {}}, downloaded) << " (the tests read it from your hub cache)";
        // The files the engine reads, each a link to the user's copy (the
        // tokenizer is only read by a download).
        encoder_ = link(downloaded.files.encoder, models::snapshotPath(root(), tiny(), file(tiny().engine.encoder)));
        decoder_ = link(downloaded.files.mergedDecoder,
                        models::snapshotPath(root(), tiny(), file(tiny().engine.mergedDecoder)));
        tokens_ = link(downloaded.files.tokens, models::tokensPath(folder_ / "cache" / "vantorel-dictation", tiny()));
    }
    void TearDown() override { fs::remove_all(folder_); }

    const models::HubFile& file(std::size_t index) const { return tiny().files[index]; }
    fs::path root() const { return folder_ / "hub"; }

    static fs::path link(const fs::path& target, const fs::path& place) {
        fs::create_directories(place.parent_path());
        fs::create_symlink(target, place);
        return place;
    }

    // The link at `place` becomes a file of its own: the first `bytes` of
    // what it pointed to, or as many bytes that are not the model's.
    static void truncate(const fs::path& place, std::uintmax_t bytes) {
        const auto target = fs::canonical(place);
        fs::remove(place);
        std::ifstream in(target, std::ios::binary);
        std::string kept(bytes, '\0');
        in.read(kept.data(), static_cast<std::streamsize>(bytes));
        std::ofstream(place, std::ios::binary) << kept;
    }
    static void replaceWithOtherBytes(const fs::path& place) {
        const auto size = fs::file_size(place);
        fs::remove(place);
        std::string other;
        while (other.size() < size) other += "not the model's bytes\n";
        other.resize(size);
        std::ofstream(place, std::ios::binary) << other;
    }

    Finished run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = {"--model", "moonshine-tiny"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ChildProcess child(VANTOREL_BINARY, all,
                           {"HF_HUB_CACHE=" + root().string(), "XDG_CACHE_HOME=" + (folder_ / "cache").string()});
        child.closeInput();
        return child.wait(240s);
    }

    fs::path folder_, encoder_, decoder_, tokens_;
};

TEST_F(DamagedCache, CheckAnswersBySizeAndADictationSaysWhatIsWrong) {
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool available;          // --check: the sizes are right
        const char* startFailed; // a dictation's first line on standard error; empty: it runs to its end
        const char* named;       // what its second line must name
    };
    const Case cases[] = {
        {"whole", [] {}, true, "", ""},
        {"the encoder cut short", [this] { truncate(encoder_, fs::file_size(encoder_) / 2); },
         false, "start failed: vantorel-dictation.models 15", "onnx/encoder_model_quantized.onnx"},
        {"the decoder missing", [this] { fs::remove(decoder_); }, false,
         "start failed: vantorel-dictation.models 15", "onnx/decoder_model_merged_quantized.onnx"},
        {"the token table missing", [this] { fs::remove(tokens_); }, false,
         "start failed: vantorel-dictation.models 15", "tokens.txt"},
        // The sizes are right: only the dictation's checks of the files see it.
        {"the decoder replaced by other bytes of its size",
         [this] { replaceWithOtherBytes(decoder_); }, true,
         "start failed: vantorel-dictation.recognizer 6", "decoder_model_merged_quantized.onnx"},
        {"the token table replaced by other bytes of its size",
         [this] { replaceWithOtherBytes(tokens_); }, true,
         "start failed: vantorel-dictation.recognizer 6", ".txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.damage();

        const auto check = run({"--check"});
        EXPECT_EQ(check.exitStatus, 0);
        EXPECT_EQ(parseEvents(check.standardOutput),
                  std::vector<nlohmann::json>{nlohmann::json({{"type", "available"}, {"available", c.available}})});

        const auto dictation = run({"--input-file", kSpeech, "--max-seconds", "inf"});
        const auto events = parseEvents(dictation.standardOutput);
        ASSERT_FALSE(events.empty()) << dictation.standardError;
        const auto lines = splitLines(dictation.standardError);
        if (!*c.startFailed) {
            EXPECT_EQ(events.back(), nlohmann::json({{"type", "end"}, {"reason", "final"}})) << dictation.standardError;
            EXPECT_FALSE(eventsOfType(events, "partial").empty());
            EXPECT_EQ(dictation.exitStatus, 0);
            EXPECT_EQ(dictation.standardError, "");
            continue;
        }
        EXPECT_EQ(events, std::vector<nlohmann::json>{nlohmann::json({{"type", "error"}, {"code", "unavailable"}})});
        EXPECT_EQ(dictation.exitStatus, 1);
        ASSERT_EQ(lines.size(), 2u) << dictation.standardError;
        EXPECT_EQ(lines[0], c.startFailed);
        EXPECT_NE(lines[1].find(c.named), std::string::npos) << lines[1];
        if (!c.available) {
            EXPECT_NE(lines[1].find("vantorel-dictation --download-model moonshine-tiny"), std::string::npos)
                << lines[1];
        }
    }
}

}  // namespace
}  // namespace vantorel::testing
