// --download-model and --list-models of the built program against a fake
// hub on 127.0.0.1 (fake_hub.py) serving moonshine-tiny's real files from the
// hub cache of the user running the tests (scripts/test.sh downloads them
// there), and once against the real hub.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/linux/models/catalogue.h"
#include "platform/linux/models/hub_cache.h"
#include "tests/support/event_lines.h"
#include "tests/support/process_runner.h"

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;
namespace models = linux_platform::models;
using namespace std::chrono_literals;

const models::ModelSetup& tiny() { return *models::findSetup("moonshine-tiny"); }

// The cache the fake hub serves from: the user's, which must hold moonshine-tiny.
std::optional<fs::path> sourceCache() {
    const auto root = models::hubCacheRoot(models::CacheEnvironment::fromProcess());
    if (!root) return std::nullopt;
    for (const auto& file : tiny().files) {
        if (!models::isFileOfSize(models::snapshotPath(*root, tiny(), file), file.size)) return std::nullopt;
    }
    return root;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class FakeHub {
public:
    FakeHub(const fs::path& source, const fs::path& log, const std::vector<std::string>& faults) {
        std::vector<std::string> arguments = {"--source", source.string(), "--log", log.string(),
                                              "--lifetime", "240"};
        arguments.insert(arguments.end(), faults.begin(), faults.end());
        process_ = std::make_unique<ChildProcess>(FAKE_HUB, arguments);
        const auto line = process_->readLine(30s);
        if (line && line->rfind("ready ", 0) == 0) {
            std::istringstream words(line->substr(6));
            words >> port_;
        }
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool ready() const { return port_ > 0; }

private:
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

class Download : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vd-download-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
        root_ = folder_ / "hub";
        own_ = folder_ / "cache";
        log_ = folder_ / "hub.log";
        const auto source = sourceCache();
        ASSERT_TRUE(source) << "the tests serve moonshine-tiny from your hub cache: run "
                               "\"build/vantorel-dictation --download-model moonshine-tiny\" first";
        source_ = *source;
    }
    void TearDown() override {
        ::chmod(folder_.c_str(), 0700);
        fs::remove_all(folder_);
    }

    void startHub(const std::vector<std::string>& faults = {}) {
        fs::remove(log_);
        hub_ = std::make_unique<FakeHub>(source_, log_, faults);
        ASSERT_TRUE(hub_->ready()) << "the fake hub did not start";
    }

    std::vector<std::string> environment(const std::vector<std::string>& more = {}) const {
        std::vector<std::string> variables = {"HF_HUB_CACHE=" + root_.string(), "XDG_CACHE_HOME=" + folder_.string(),
                                              "HF_ENDPOINT=" + (hub_ ? hub_->endpoint() : "http://127.0.0.1:1"),
                                              "HF_HUB_OFFLINE=", "HF_TOKEN="};
        // A later setting of a name replaces the earlier one.
        for (const auto& setting : more) {
            const auto name = setting.substr(0, setting.find('=') + 1);
            std::erase_if(variables, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
            variables.push_back(setting);
        }
        return variables;
    }

    // The program with `arguments`, through `wrapper` (a command that ends
    // by running the rest of its arguments) when given.
    Finished run(const std::vector<std::string>& arguments, const std::vector<std::string>& more = {},
                 const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> all = wrapper;
        all.push_back(VANTOREL_BINARY);
        all.insert(all.end(), arguments.begin(), arguments.end());
        const std::string program = all.front();
        all.erase(all.begin());
        ChildProcess child(program, all, environment(more));
        child.closeInput();
        return child.wait(240s);
    }

    std::vector<nlohmann::json> requests() const {
        std::vector<nlohmann::json> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
        return lines;
    }

    bool installed(const std::string& name) {
        const auto listed = run({"--list-models"});
        for (const auto& event : parseEvents(listed.standardOutput)) {
            if (event["name"] == name) return event["installed"];
        }
        ADD_FAILURE() << name << " is not listed";
        return false;
    }

    fs::path blob(const models::HubFile& file) const { return models::blobPath(root_, tiny(), file); }
    const models::HubFile& encoder() const { return tiny().files[tiny().engine.encoder]; }

    fs::path folder_, root_, own_, log_, source_;
    std::unique_ptr<FakeHub> hub_;
};

// The closing event and the first line on standard error of a failed download.
void expectFailure(const Finished& finished, int code) {
    EXPECT_EQ(finished.exitStatus, 1) << finished.standardError;
    const auto events = parseEvents(finished.standardOutput);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), nlohmann::json({{"type", "error"}, {"code", "failed"}}));
    const auto lines = splitLines(finished.standardError);
    ASSERT_EQ(lines.size(), 2u) << finished.standardError;
    EXPECT_EQ(lines[0], "download failed: vantorel-dictation.models " + std::to_string(code));
}

TEST_F(Download, FetchesIntoTheHubsLayoutWithProgressAndTheTokenToTheHubAlone) {
    startHub();
    EXPECT_FALSE(installed("moonshine-tiny"));
    const auto finished = run({"--download-model", "moonshine-tiny"}, {"HF_TOKEN=hf_secret_for_the_test"});
    ASSERT_EQ(finished.exitStatus, 0) << finished.standardError;
    const auto events = parseEvents(finished.standardOutput);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), nlohmann::json({{"type", "end"}, {"reason", "final"}}));
    // Each file's events grow to its size and end there.
    for (const auto& file : tiny().files) {
        std::vector<std::uint64_t> counts;
        for (const auto& event : eventsOfType(events, "download")) {
            EXPECT_EQ(event.size(), 4u) << event;
            if (event["file"] == file.path) {
                EXPECT_EQ(event["total"], file.size);
                counts.push_back(event["bytes"]);
            }
        }
        ASSERT_FALSE(counts.empty()) << file.path;
        EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << file.path;
        EXPECT_EQ(counts.back(), file.size) << file.path;
        EXPECT_EQ(fs::read_symlink(models::snapshotPath(root_, tiny(), file)), models::snapshotLinkTarget(file));
        EXPECT_EQ(fs::file_size(blob(file)), file.size);
        EXPECT_FALSE(fs::exists(blob(file).string() + ".incomplete"));
    }
    EXPECT_EQ(readFile(root_ / "models--onnx-community--moonshine-tiny-ONNX/refs/main"), tiny().revision);
    EXPECT_EQ(fs::file_size(models::tokensPath(own_.parent_path() / "vantorel-dictation", tiny())),
              tiny().engine.tokensSize);
    EXPECT_TRUE(installed("moonshine-tiny"));
    // The token went to the hub, never to the storage host it redirects to,
    // and nowhere into what the program wrote.
    int toHub = 0, toStorage = 0;
    for (const auto& request : requests()) {
        if (request["server"] == "hub") {
            EXPECT_EQ(request["authorization"], "Bearer hf_secret_for_the_test");
            ++toHub;
        } else {
            EXPECT_TRUE(request["authorization"].is_null()) << request;
            ++toStorage;
        }
    }
    EXPECT_EQ(toHub, 3);
    EXPECT_EQ(toStorage, 2);  // the two LFS files
    EXPECT_EQ((finished.standardOutput + finished.standardError).find("hf_secret"), std::string::npos);

    // Again: everything is there and checked, nothing is fetched.
    fs::remove(log_);
    EXPECT_EQ(run({"--download-model", "moonshine-tiny"}).exitStatus, 0);
    EXPECT_TRUE(requests().empty());
}

TEST_F(Download, ACutTransferGoesOnWithARange) {
    startHub({"--cut-after", "1000000", "--cuts", "1"});
    const auto finished = run({"--download-model", "moonshine-tiny"});
    ASSERT_EQ(finished.exitStatus, 0) << finished.standardError;
    std::vector<std::string> ranges;
    for (const auto& request : requests()) {
        if (request["server"] == "storage" && !request["range"].is_null()) ranges.push_back(request["range"]);
    }
    EXPECT_EQ(ranges, std::vector<std::string>{"bytes=1000000-"});
    EXPECT_EQ(fs::file_size(blob(encoder())), encoder().size);
}

TEST_F(Download, ABrokenOffDownloadKeepsWhatCameAndTheNextRunResumesIt) {
    startHub({"--end-at", "1000000"});
    const auto broken = run({"--download-model", "moonshine-tiny"});
    expectFailure(broken, 3);
    const fs::path partial = blob(encoder()).string() + ".incomplete";
    ASSERT_TRUE(fs::exists(partial));
    const auto kept = fs::file_size(partial);
    EXPECT_EQ(kept, 1000000u);
    EXPECT_FALSE(fs::exists(blob(encoder())));
    EXPECT_FALSE(installed("moonshine-tiny"));

    startHub();
    const auto resumed = run({"--download-model", "moonshine-tiny"});
    ASSERT_EQ(resumed.exitStatus, 0) << resumed.standardError;
    const auto first = requests().at(1);  // the storage host's first
    EXPECT_EQ(first["range"], "bytes=" + std::to_string(kept) + "-");
    EXPECT_TRUE(installed("moonshine-tiny"));
}

TEST_F(Download, FailuresEndWithTheirCodeAndLeaveNoFileToBeFound) {
    struct Case {
        const char* what;
        std::vector<std::string> faults;  // empty: no hub at all
        std::vector<std::string> environment;
        std::string name;
        int code;
        const char* words;
    };
    const Case cases[] = {
        {"unknown name", {"--status", "200"}, {}, "moonshine-huge", 1, "no model setup has that name"},
        {"no network", {}, {}, "moonshine-tiny", 2, "the model hub cannot be reached"},
        {"not on the hub", {"--status", "404"}, {}, "moonshine-tiny", 4, "no such file (HTTP 404)"},
        {"refused", {"--status", "401"}, {}, "moonshine-tiny", 5, "refused access"},
        {"server error", {"--status", "400"}, {}, "moonshine-tiny", 6, "failed the request"},
        {"wrong checksum", {"--corrupt", "onnx/encoder_model_quantized.onnx"}, {}, "moonshine-tiny", 7,
         "is not the pinned one"},
        {"offline", {"--status", "200"}, {"HF_HUB_OFFLINE=1"}, "moonshine-tiny", 11, "HF_HUB_OFFLINE is set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_);
        hub_.reset();
        if (!c.faults.empty()) startHub(c.faults);
        const auto finished = run({"--download-model", c.name}, c.environment);
        expectFailure(finished, c.code);
        EXPECT_NE(finished.standardError.find(c.words), std::string::npos) << finished.standardError;
        EXPECT_FALSE(fs::exists(blob(encoder())));
        EXPECT_FALSE(fs::exists(blob(encoder()).string() + ".incomplete"));
        if (c.code == 11) {
            EXPECT_TRUE(requests().empty());
        }
    }
}

// A folder that may not be written, and a disk too small, through a mount
// namespace of the program's own (root, or a user namespace).
std::vector<std::string> inMountNamespace(const std::string& script) {
    std::vector<std::string> wrapper = {"/usr/bin/unshare", "--mount"};
    if (::geteuid() != 0) wrapper.push_back("--map-root-user");
    wrapper.insert(wrapper.end(), {"sh", "-c", script + " && exec \"$0\" \"$@\""});
    return wrapper;
}

TEST_F(Download, NoWriteAccessAndAFullDiskAreSaid) {
    startHub();
    fs::create_directories(root_);
    const auto readOnly = run({"--download-model", "moonshine-tiny"}, {},
                              inMountNamespace("mount --bind " + root_.string() + " " + root_.string() +
                                               " && mount -o remount,bind,ro " + root_.string()));
    expectFailure(readOnly, 9);
    const auto full = run({"--download-model", "moonshine-tiny"}, {},
                          inMountNamespace("mount -t tmpfs -o size=4m tmpfs " + root_.string()));
    expectFailure(full, 8);
    EXPECT_NE(full.standardError.find("MB are free"), std::string::npos) << full.standardError;
}

TEST_F(Download, FilesOtherToolsFetchedAreUsedAndDamagedOnesFetchedAgain) {
    startHub();
    ASSERT_EQ(run({"--download-model", "moonshine-tiny"}).exitStatus, 0);
    // Another revision's snapshot only: the blobs are found by their names.
    fs::remove_all(root_ / "models--onnx-community--moonshine-tiny-ONNX/snapshots");
    EXPECT_TRUE(installed("moonshine-tiny"));
    fs::remove(log_);
    ASSERT_EQ(run({"--download-model", "moonshine-tiny"}).exitStatus, 0);
    EXPECT_TRUE(requests().empty());

    // Damage as the size shows it, and as only the hash does.
    struct Damage {
        const char* what;
        std::function<void(const fs::path&)> apply;
        bool sizeShowsIt;
    };
    const Damage damages[] = {
        {"truncated", [](const fs::path& file) { fs::resize_file(file, 1000); }, true},
        {"missing", [](const fs::path& file) { fs::remove(file); }, true},
        {"replaced", [](const fs::path& file) {
             const auto size = fs::file_size(file);
             fs::remove(file);
             std::ofstream(file, std::ios::binary) << std::string(size, 'x');
         }, false},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        damage.apply(blob(encoder()));
        EXPECT_EQ(installed("moonshine-tiny"), !damage.sizeShowsIt);
        fs::remove(log_);
        const auto repaired = run({"--download-model", "moonshine-tiny"});
        EXPECT_EQ(repaired.exitStatus, 0) << repaired.standardError;
        EXPECT_EQ(requests().size(), 2u);  // the encoder alone, hub and storage
        EXPECT_EQ(fs::file_size(blob(encoder())), encoder().size);
        EXPECT_TRUE(installed("moonshine-tiny"));
    }
}

TEST_F(Download, TheSmallestSetupFromTheRealHub) {
    hub_.reset();
    const auto finished = run({"--download-model", "moonshine-tiny"}, {"HF_ENDPOINT=https://huggingface.co"});
    ASSERT_EQ(finished.exitStatus, 0) << finished.standardError;
    for (const auto& file : tiny().files) EXPECT_EQ(fs::file_size(blob(file)), file.size) << file.path;
    EXPECT_TRUE(installed("moonshine-tiny"));
}

}  // namespace
}  // namespace vantorel::testing
