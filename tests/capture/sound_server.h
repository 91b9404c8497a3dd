// Private sound servers for tests: their own runtime folder, home and socket
// under a temporary folder, null sinks instead of hardware, killed when the
// object goes. Tests talk to every kind the same way, over the PulseAudio
// protocol (pactl, pacat), so a suite runs unchanged against each.
//
// Starting one fails the test loudly when the server cannot run; only a
// server whose programs are not installed at all is `SoundServerUnavailable`,
// which a test turns into a skip that names what is missing. A test never
// passes because a sound server is missing.
#pragma once

#include <filesystem>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace vantorel::testing {

// The programs of a server are not installed.
class SoundServerUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SoundServer {
public:
    virtual ~SoundServer();

    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // "pulseaudio" or "pipewire".
    virtual std::string name() const = 0;

    // Points this process's libpulse, and the children it starts from now
    // on, at this server (environment of the test process). Their home and
    // cache folders are this server's too: a dictation never writes into
    // the real user's cache.
    virtual void useInThisProcess() const;

    // Runs pactl against the server; throws when it fails. Its output.
    std::string pactl(const std::vector<std::string>& arguments) const;

    // Loads a null sink; returns the module index (for unloadModule).
    std::string addNullSink(const std::string& name, int rate, int channels);
    void setDefaultSource(const std::string& name) const;
    void unloadModule(const std::string& index) const;
    // The server's default source as it names it now.
    std::string defaultSource() const;

    // Plays a raw file into `sink` in the background. `format` as pacat
    // spells it (s16le, float32le).
    std::unique_ptr<ChildProcess> playRaw(const std::filesystem::path& file, const std::string& sink,
                                          const std::string& format, int rate, int channels) const;

    // Plays a sound file (WAV and the like) into `sink` in the background.
    std::unique_ptr<ChildProcess> playFile(const std::filesystem::path& file, const std::string& sink) const;

    // Ends the server now (SIGKILL), as a crash would.
    virtual void kill() = 0;
    // Starts it again after `kill`, on the same socket, as a user restarting
    // it does: the null sink "mic" is back as the default source; sinks added
    // since the first start are not.
    virtual void restart() = 0;

    const std::filesystem::path& folder() const { return folder_; }
    std::string log() const;

protected:
    SoundServer();

    // The environment of the server's own processes: its folders, none of
    // the caller's sound-server or session-bus settings.
    std::vector<std::string> daemonEnvironment(
        const std::vector<std::pair<std::string, std::string>>& extra = {}) const;
    // Starts a daemon with its output in the log; its process id. Throws
    // SoundServerUnavailable when the program is not installed.
    int spawnDaemon(const std::string& program, std::vector<std::string> arguments,
                    const std::vector<std::string>& environment);
    // Waits until pactl gets an answer, while every process in `pids` runs;
    // throws with the log when one exits or 20 s pass first.
    void waitUntilAnswering(const std::vector<int>& pids) const;
    // SIGKILL and reap.
    static void killAndReap(int& pid);

    // A null sink that nobody records from at low latency renders in blocks
    // of up to two seconds, and a new recording waits that long for its
    // first audio; hardware delivers at once. A recording with a 10 ms
    // latency kept on the monitor makes the sink behave like hardware.
    void keepClock(const std::string& sink);
    virtual bool needsClockKeeper() const { return true; }

    std::vector<std::unique_ptr<ChildProcess>> clockKeepers_;
    std::filesystem::path folder_;
    std::string socket_;         // the PulseAudio-protocol socket, a path
    std::string serverAddress_;  // what PULSE_SERVER says to clients
};

// A PulseAudio server with one null sink "mic" (44100 Hz, 2 channels) whose
// monitor is the default source.
class PulseServer final : public SoundServer {
public:
    enum class Access {
        open,     // clients of this user connect over the unix socket
        refused,  // clients reach it over TCP only, and it refuses them
    };

    // Throws std::runtime_error with the server's log when it does not come up.
    explicit PulseServer(Access access = Access::open);
    ~PulseServer() override;

    std::string name() const override { return "pulseaudio"; }
    void useInThisProcess() const override;
    void kill() override;
    void restart() override;

private:
    void launch();

    Access access_;
    std::vector<std::string> arguments_;
    int pid_ = -1;
};

// A PipeWire desktop's sound stack: a session bus, pipewire, wireplumber and
// pipewire-pulse, with one null sink "mic" (44100 Hz, 2 channels) made
// through pipewire-pulse, its monitor the default source.
class PipeWireServer final : public SoundServer {
public:
    // Throws SoundServerUnavailable when PipeWire is not installed, and
    // std::runtime_error with the logs when it does not come up.
    PipeWireServer();
    ~PipeWireServer() override;

    std::string name() const override { return "pipewire"; }
    void kill() override;
    void restart() override;
    // Starts it again after `kill` as `restart` does, except that the
    // session manager (wireplumber), which names the default source, starts
    // `sessionManagerAfter` after the server answers, as on a busy machine;
    // never, with none: then the server lists no source and names no default.
    void restartWithSessionManagerAfter(std::optional<std::chrono::milliseconds> sessionManagerAfter);

private:
    void launch(std::optional<std::chrono::milliseconds> sessionManagerAfter = std::chrono::milliseconds(0));
    bool needsClockKeeper() const override { return false; }
    // Waits until `socket` exists; throws with the log when `pid` exits or
    // 20 s pass first.
    void waitForSocket(const std::filesystem::path& socket, int pid, const std::string& what) const;

    std::string busAddress_;
    int bus_ = -1;
    int pipewire_ = -1, wireplumber_ = -1, pipewirePulse_ = -1;
};

enum class SoundServerKind { pulseaudio, pipewire };
std::unique_ptr<SoundServer> startSoundServer(SoundServerKind kind);
std::string toString(SoundServerKind kind);
inline void PrintTo(SoundServerKind kind, std::ostream* out) { *out << toString(kind); }

// "--model DIR" for the program in a test whose HOME and caches are its
// own (useInThisProcess, useNoSoundServer): the default speech setup where
// the test command downloaded it.
std::vector<std::string> speechModelArguments();

// Makes libpulse in this process (and its children) find no server at all.
void useNoSoundServer(const std::filesystem::path& scratchFolder);

}  // namespace vantorel::testing
