// A private PulseAudio server for one test: its own runtime folder, home and
// socket under a temporary folder, null sinks instead of hardware, killed when
// the object goes. Starting it fails the test loudly when the server cannot
// run; a test never passes because a sound server is missing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace vantorel::testing {

class PulseServer {
public:
    enum class Access {
        open,     // clients of this user connect over the unix socket
        refused,  // clients reach it over TCP only, and it refuses them
    };

    // Starts the server with one null sink "mic" (44100 Hz, 2 channels)
    // whose monitor is the default source. Throws std::runtime_error with
    // the server's log when it does not come up.
    explicit PulseServer(Access access = Access::open);
    ~PulseServer();

    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Points this process's libpulse, and the children it starts from now
    // on, at this server (environment of the test process). Their home and
    // cache folders are this server's too: a dictation never writes into
    // the real user's cache.
    void useInThisProcess() const;

    // Runs pactl against the server; throws when it fails. Its output.
    std::string pactl(const std::vector<std::string>& arguments) const;

    // Loads a null sink; returns the module index (for unloadModule). Like
    // "mic", it gets a clock keeper (see keepClock).
    std::string addNullSink(const std::string& name, int rate, int channels);
    void setDefaultSource(const std::string& name) const;
    void unloadModule(const std::string& index) const;

    // Plays a raw file into `sink` in the background. `format` as pacat
    // spells it (s16le, float32le).
    std::unique_ptr<ChildProcess> playRaw(const std::filesystem::path& file, const std::string& sink,
                                          const std::string& format, int rate, int channels) const;

    // Plays a sound file (WAV and the like) into `sink` in the background.
    std::unique_ptr<ChildProcess> playFile(const std::filesystem::path& file, const std::string& sink) const;

    // Ends the server now (SIGKILL), as a crash would.
    void kill();

    const std::filesystem::path& folder() const { return folder_; }
    std::string log() const;

private:
    // A null sink that nobody records from at low latency renders in blocks
    // of up to two seconds, and a new recording waits that long for its
    // first audio; hardware delivers at once. A recording with a 10 ms
    // latency kept on the monitor makes the sink behave like hardware.
    void keepClock(const std::string& sink);

    std::vector<std::unique_ptr<ChildProcess>> clockKeepers_;
    Access access_;
    std::filesystem::path folder_;
    std::string serverAddress_;  // what PULSE_SERVER says
    int pid_ = -1;
};

// Makes libpulse in this process (and its children) find no server at all.
void useNoSoundServer(const std::filesystem::path& scratchFolder);

}  // namespace vantorel::testing
