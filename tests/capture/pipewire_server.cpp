// The private PipeWire stack: a session bus, pipewire, wireplumber and
// pipewire-pulse, as a desktop runs them, in this server's own folders.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/capture/sound_server.h"

namespace vantorel::testing {
namespace {

const char* kDbusDaemon = "/usr/bin/dbus-daemon";
const char* kPipeWire = "/usr/bin/pipewire";
const char* kWirePlumber = "/usr/bin/wireplumber";
const char* kPipeWirePulse = "/usr/bin/pipewire-pulse";

// wireplumber quits at start when its Bluetooth monitor cannot watch logind's
// seats, as in a container or a chroot without systemd; the tests need no
// Bluetooth.
void turnOffBluetooth(const std::filesystem::path& configHome) {
    const auto folder = configHome / "wireplumber" / "bluetooth.lua.d";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "80-no-bluetooth.lua") << "bluez_monitor.enabled = false\n";
}

}  // namespace

void PipeWireServer::waitForSocket(const std::filesystem::path& socket, int pid, const std::string& what) const {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(socket)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) throw std::runtime_error(what + " exited at start:\n" + log());
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error(what + " did not come up within 20 s:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

PipeWireServer::PipeWireServer() {
    for (const char* program : {kDbusDaemon, kPipeWire, kWirePlumber, kPipeWirePulse})
        if (!std::filesystem::exists(program))
            throw SoundServerUnavailable(std::string(program) +
                                         " is not installed (scripts/install-deps.sh --tests installs it)");
    socket_ = (folder_ / "run" / "pulse" / "native").string();
    serverAddress_ = "unix:" + socket_;

    // wireplumber wants a session bus; one of its own keeps the test away
    // from the desktop's.
    const auto busSocket = folder_ / "run" / "bus";
    busAddress_ = "unix:path=" + busSocket.string();
    bus_ = spawnDaemon(kDbusDaemon, {"--session", "--nofork", "--nosyslog", "--address=" + busAddress_},
                       daemonEnvironment());
    waitForSocket(busSocket, bus_, "the session bus");
    turnOffBluetooth(folder_ / "home" / ".config");
    launch();
}

void PipeWireServer::launch(std::optional<std::chrono::milliseconds> sessionManagerAfter) {
    const auto environment = daemonEnvironment({{"DBUS_SESSION_BUS_ADDRESS", busAddress_}});
    pipewire_ = spawnDaemon(kPipeWire, {}, environment);
    // The other two are clients of pipewire and give up when it is not there yet.
    waitForSocket(folder_ / "run" / "pipewire-0", pipewire_, "pipewire");
    if (sessionManagerAfter && sessionManagerAfter->count() == 0) {
        wireplumber_ = spawnDaemon(kWirePlumber, {}, environment);
        pipewirePulse_ = spawnDaemon(kPipeWirePulse, {}, environment);
    } else {
        pipewirePulse_ = spawnDaemon(kPipeWirePulse, {}, environment);
        waitUntilAnswering({bus_, pipewire_, pipewirePulse_});
        if (!sessionManagerAfter) return;
        // The slow session manager is the point: its start is put off.
        std::this_thread::sleep_for(*sessionManagerAfter);
        wireplumber_ = spawnDaemon(kWirePlumber, {}, environment);
    }
    waitUntilAnswering({bus_, pipewire_, wireplumber_, pipewirePulse_});
    addNullSink("mic", 44100, 2);
    // The sink's monitor shows a moment after the module is loaded, and
    // wireplumber takes the configured default over a moment after that.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        try {
            setDefaultSource("mic.monitor");
            if (defaultSource() == "mic.monitor") break;
        } catch (const std::runtime_error&) {
            // not there yet
        }
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error("pipewire did not take mic.monitor as its default source:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PipeWireServer::~PipeWireServer() {
    kill();
    killAndReap(bus_);
}

void PipeWireServer::kill() {
    killAndReap(pipewirePulse_);
    killAndReap(wireplumber_);
    killAndReap(pipewire_);
    // A killed pipewire leaves its sockets behind; a restart must not take
    // them for the new one's.
    std::error_code ignored;
    for (const char* name : {"pipewire-0", "pipewire-0.lock", "pipewire-0-manager", "pipewire-0-manager.lock"})
        std::filesystem::remove(folder_ / "run" / name, ignored);
}

void PipeWireServer::restart() {
    kill();
    launch();
}

void PipeWireServer::restartWithSessionManagerAfter(std::optional<std::chrono::milliseconds> sessionManagerAfter) {
    kill();
    launch(sessionManagerAfter);
}

}  // namespace vantorel::testing
