/*
 * Lists the catalogue's model setups as events, or downloads one of them through a function looked
 * up in a separately loaded module. During a download the module is handed a progress observer,
 * which turns its byte counts into throttled events and a terminal bar. Failures in the download
 * path go through one helper that writes the error lines, emits the closing event and yields
 * status 1. Both commands flush the emitter before they return, because main passes their result
 * straight to the process exit.
 */
#include "front/model_commands.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "events/diagnostics.h"
#include "events/emitter.h"
#include "platform/linux/loop/module_loader.h"
#include "platform/linux/models/catalogue.h"
#include "platform/linux/models/downloader.h"
#include "platform/linux/models/models_errors.h"
#include "platform/linux/models/setup_files.h"

namespace vantorel {
namespace {

namespace models = linux_platform::models;
using Clock = std::chrono::steady_clock;

constexpr auto kEventInterval = std::chrono::milliseconds(100);

// Writes "download" events at most every 100 ms, each file's last one
// always (waiting out the interval for it), and draws the progress bar.
class ProgressReport final : public models::DownloadObserver {
public:
    explicit ProgressReport(std::string setupName) : setupName_(std::move(setupName)), bar_(::isatty(2) == 1) {}

    // Repeats are dropped first, then a new file resets the rate's starting point, and only then
    // is the throttle applied. The throttle is shared by all files, so a new file's first count
    // can be skipped too.
    void progress(std::string_view file, std::uint64_t bytes, std::uint64_t total) override {
        const bool done = bytes >= total;
        const auto now = Clock::now();
        // The same count twice (a file's end, then its place in the cache).
        if (file == file_ && bytes == lastBytes_ && lastEvent_) return;
        lastBytes_ = bytes;
        if (file != file_) {
            file_ = std::string(file);
            fileStarted_ = now;
            // The rate counts from the first reported value, not from zero: a file first seen at
            // 400 MB that reaches 500 MB ten seconds later shows 10 MB/s, not 50.
            fileStartBytes_ = bytes;
        }
        // A final count is delayed, not skipped: 30 ms after the last event it sleeps the
        // remaining 70 ms, blocking the caller meanwhile.
        if (done) {
            // Several files found whole at once still keep the rate.
            if (lastEvent_ && now - *lastEvent_ < kEventInterval) std::this_thread::sleep_until(*lastEvent_ + kEventInterval);
        } else if (lastEvent_ && now - *lastEvent_ < kEventInterval) {
            return;
        }
        // The clock is read again because the sleep above may have made `now` stale; using it
        // would let the next event out too early.
        lastEvent_ = Clock::now();
        Emitter::emit({{"type", std::string("download")},
                       {"file", std::string(file)},
                       {"bytes", bytes},
                       {"total", total}});
        if (bar_) draw(bytes, total, done);
    }

private:
    void draw(std::uint64_t bytes, std::uint64_t total, bool done) {
        const double seconds = std::chrono::duration<double>(Clock::now() - fileStarted_).count();
        // During the first 0.2 seconds the rate shows as 0, since dividing by a tiny time would
        // give wild figures.
        const double rate = seconds > 0.2 ? static_cast<double>(bytes - fileStartBytes_) / seconds : 0;
        // An empty file counts as complete, which also avoids dividing by zero. The division
        // rounds down, so 999 of 1000 bytes shows 99%.
        const int percent = total ? static_cast<int>(bytes * 100 / total) : 100;
        constexpr int kWidth = 24;
        const int filled = percent * kWidth / 100;
        char line[512];
        // The carriage return redraws the same terminal line. The precision cuts the row of hashes
        // to `filled` and the padded empty string fills the rest: 50% gives 12 hashes and 12
        // blanks.
        std::snprintf(line, sizeof line, "\r%s %s [%.*s%*s] %3d%% %7.1f/%.1f MB %6.1f MB/s%s", setupName_.c_str(),
                      file_.c_str(), filled, "########################", kWidth - filled, "", percent,
                      static_cast<double>(bytes) / 1e6, static_cast<double>(total) / 1e6, rate / 1e6,
                      done ? "\n" : "");
        // The bar goes to the terminal alone: hosts read events, not this.
        const ssize_t ignored = ::write(2, line, std::strlen(line));
        (void)ignored;
    }

    std::string setupName_;
    bool bar_;
    std::string file_;
    Clock::time_point fileStarted_{};
    std::uint64_t fileStartBytes_ = 0;
    std::uint64_t lastBytes_ = 0;
    // Empty until the first event, so the first report is never throttled or taken for a repeat.
    std::optional<Clock::time_point> lastEvent_;
};

int failDownload(Process& process, const Error& error) {
    process.writeStandardError(Diagnostics::failureLines(Diagnostics::downloadFailedLine(error), error, std::nullopt));
    Emitter::emit({{"type", std::string("error")}, {"code", std::string("failed")}});
    Emitter::flush();
    return 1;
}

using DownloadEntry = bool (*)(const models::ModelSetup*, const models::DownloadSettings*, models::DownloadObserver*,
                               Error*);

}  // namespace

int listModels() {
    const auto environment = models::CacheEnvironment::fromProcess();
    // The setup must stay a reference: the default is recognised by its address, which a copy
    // would not share.
    for (const auto& setup : models::catalogue()) {
        const auto located = models::locateSetup(models::SetupChoice{&setup, {}}, environment);
        Emitter::emit({{"type", std::string("model")},
                       {"name", std::string(setup.name)},
                       {"default", &setup == &models::defaultSetup()},
                       {"installed", models::isInstalled(located)},
                       {"bytes", setup.downloadBytes()}});
    }
    Emitter::flush();
    return 0;
}

int downloadModel(Process& process, const std::string& name) {
    const auto* setup = models::findSetup(name);
    if (!setup) return failDownload(process, models::modelsError(models::ModelsError::unknownSetup, "\"" + name + "\""));
    const auto environment = models::CacheEnvironment::fromProcess();
    const auto root = models::hubCacheRoot(environment);
    const auto own = models::ownCacheFolder(environment);
    if (!root || !own)
        return failDownload(process, models::modelsError(models::ModelsError::noCacheFolder, ""));
    auto entry = linux_platform::LoadedModule::entryPoint<DownloadEntry>(models::kDownloadModuleFile,
                                                                          "vantorel_download_setup");
    // The result holds either the function or a text saying why loading failed; returning here is
    // what makes the later std::get valid.
    if (auto* problem = std::get_if<std::string>(&entry))
        return failDownload(process, models::modelsError(models::ModelsError::moduleNotLoaded, *problem));
    const auto settings = models::downloadSettingsFromEnvironment(*root, *own);
    ProgressReport report{std::string(setup->name)};
    Error error;
    // On false, `error` is what gets reported. The report lives on this frame, so it is there for
    // the whole call.
    if (!std::get<DownloadEntry>(entry)(setup, &settings, &report, &error)) return failDownload(process, error);
    Emitter::emit({{"type", std::string("end")}, {"reason", std::string("final")}});
    Emitter::flush();
    return 0;
}

}  // namespace vantorel
