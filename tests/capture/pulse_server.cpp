// The private PulseAudio server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "tests/capture/sound_server.h"

namespace vantorel::testing {
namespace {

// A TCP port nobody listens on right now.
int freePort() {
    // The address stays zeroed, so sin_port is 0 and bind lets the kernel pick an unused port;
    // getsockname then reads the choice back into the same struct.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot find a free TCP port");
    ::close(fd);
    return ntohs(address.sin_port);
}

void writeRandomCookie(const std::filesystem::path& file) {
    std::random_device random;
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 256; ++i) out.put(char(random() & 0xff));
}

const char* kPulseaudio = "/usr/bin/pulseaudio";

}  // namespace

// The arguments are kept in a member, so restart() brings the server back with the same socket,
// port and cookie file.
PulseServer::PulseServer(Access access) : access_(access) {
    socket_ = (folder_ / "run" / "control").string();
    arguments_ = {
        "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
        "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=info",
        // Anonymous clients: the tests, pactl and the program under test,
        // whatever user runs them (CI runs as root).
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
        "--load=module-null-sink sink_name=mic rate=44100 channels=2",
    };
    // Clients get this address, while the pactl helpers go through socket_. With refused access
    // only this one changes to TCP, so the test can still steer a server that turns its clients
    // away.
    serverAddress_ = "unix:" + socket_;
    if (access_ == Access::refused) {
        // Over TCP without an allowed address and with a cookie the client
        // does not have, the server answers "access denied".
        const int port = freePort();
        // Two separate random files, so the client has a cookie to present but not the server's.
        writeRandomCookie(folder_ / "server-cookie");
        writeRandomCookie(folder_ / "client-cookie");
        arguments_.push_back("--load=module-native-protocol-tcp listen=127.0.0.1 port=" + std::to_string(port) +
                             " auth-anonymous=0 auth-ip-acl=10.255.255.1 auth-cookie=" +
                             (folder_ / "server-cookie").string());
        serverAddress_ = "tcp:127.0.0.1:" + std::to_string(port);
    }
    launch();
}

// Runs at construction and at each restart. pactl throws while nothing answers, so the wait comes
// before the default source is set. "mic" is loaded by a server argument and not by addNullSink,
// so its clock keeper has to be started here.
void PulseServer::launch() {
    pid_ = spawnDaemon(kPulseaudio, arguments_, daemonEnvironment());
    waitUntilAnswering({pid_});
    setDefaultSource("mic.monitor");
    keepClock("mic");
}

PulseServer::~PulseServer() {
    clockKeepers_.clear();
    kill();
}

void PulseServer::kill() { killAndReap(pid_); }

// The old keepers were recording from the killed server, so they are dropped before launch() adds
// a new one for "mic". Sinks a test had loaded with addNullSink are not loaded again.
void PulseServer::restart() {
    kill();
    clockKeepers_.clear();
    launch();
}

// The base call unsets PULSE_COOKIE, so the client cookie must be set after it.
void PulseServer::useInThisProcess() const {
    SoundServer::useInThisProcess();
    if (access_ == Access::refused) ::setenv("PULSE_COOKIE", (folder_ / "client-cookie").c_str(), 1);
}

}  // namespace vantorel::testing
