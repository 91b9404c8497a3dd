// The private PipeWire stack: a session bus, pipewire, wireplumber and
// pipewire-pulse, as a desktop runs them, in this server's own folders.
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/capture/sound_server.h"

namespace vantorel::testing {
namespace {

const char* kDbusDaemon = "/usr/bin/dbus-daemon";
const char* kPipeWire = "/usr/bin/pipewire";
const char* kWirePlumber = "/usr/bin/wireplumber";
const char* kPipeWirePulse = "/usr/bin/pipewire-pulse";

}  // namespace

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
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(busSocket)) {
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error("the session bus did not come up within 20 s:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    launch();
}

void PipeWireServer::launch() {
    const auto environment = daemonEnvironment({{"DBUS_SESSION_BUS_ADDRESS", busAddress_}});
    pipewire_ = spawnDaemon(kPipeWire, {}, environment);
    wireplumber_ = spawnDaemon(kWirePlumber, {}, environment);
    pipewirePulse_ = spawnDaemon(kPipeWirePulse, {}, environment);
    waitUntilAnswering({bus_, pipewire_, wireplumber_, pipewirePulse_});
    addNullSink("mic", 44100, 2);
    // wireplumber takes the configured default over a moment after the
    // source appears.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        setDefaultSource("mic.monitor");
        if (defaultSource() == "mic.monitor") break;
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
}

void PipeWireServer::restart() {
    kill();
    launch();
}

}  // namespace vantorel::testing
