#include "tests/capture/pulse_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;

fs::path makeTemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "vantorel-pulse-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

// A TCP port nobody listens on right now.
int freePort() {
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

void writeRandomCookie(const fs::path& file) {
    std::random_device random;
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 256; ++i) out.put(char(random() & 0xff));
}

const char* kPactl = "/usr/bin/pactl";
const char* kPacat = "/usr/bin/pacat";
const char* kPaplay = "/usr/bin/paplay";
const char* kPulseaudio = "/usr/bin/pulseaudio";

}  // namespace

PulseServer::PulseServer(Access access) : access_(access), folder_(makeTemporaryFolder()) {
    for (const char* sub : {"run", "home", "state", "client-home", "client-run"})
        fs::create_directories(folder_ / sub);
    const std::string controlSocket = (folder_ / "run" / "control").string();
    std::vector<std::string> arguments = {
        kPulseaudio, "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
        "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=info",
        // Anonymous clients: the tests, pactl and the program under test,
        // whatever user runs them (CI runs as root).
        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + controlSocket,
        "--load=module-null-sink sink_name=mic rate=44100 channels=2",
    };
    serverAddress_ = "unix:" + controlSocket;
    if (access_ == Access::refused) {
        // Over TCP without an allowed address and with a cookie the client
        // does not have, the server answers "access denied".
        const int port = freePort();
        writeRandomCookie(folder_ / "server-cookie");
        writeRandomCookie(folder_ / "client-cookie");
        arguments.push_back("--load=module-native-protocol-tcp listen=127.0.0.1 port=" + std::to_string(port) +
                            " auth-anonymous=0 auth-ip-acl=10.255.255.1 auth-cookie=" +
                            (folder_ / "server-cookie").string());
        serverAddress_ = "tcp:127.0.0.1:" + std::to_string(port);
    }

    std::vector<std::string> environmentStrings;
    const std::vector<std::pair<std::string, std::string>> own = {
        {"HOME", (folder_ / "home").string()},
        {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
        {"XDG_CONFIG_HOME", (folder_ / "home" / ".config").string()},
        {"PULSE_RUNTIME_PATH", (folder_ / "run" / "pulse").string()},
        {"PULSE_STATE_PATH", (folder_ / "state").string()},
    };
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name.rfind("PULSE_", 0) == 0 || name == "DISPLAY" || name == "DBUS_SESSION_BUS_ADDRESS") continue;
        bool replaced = false;
        for (const auto& [key, value] : own) replaced = replaced || key == name;
        if (!replaced) environmentStrings.push_back(text);
    }
    for (const auto& [key, value] : own) environmentStrings.push_back(key + "=" + value);

    std::vector<char*> argv, envp;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& entry : environmentStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string logFile = (folder_ / "log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int spawned = posix_spawn(&pid_, kPulseaudio, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        throw std::runtime_error(std::string("cannot start pulseaudio (is it installed?): ") + strerror(spawned));
    }

    // Up when pactl gets an answer; a server that exits or stays silent for
    // 20 s is a broken test machine, reported with the server's own log.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("pulseaudio exited at start:\n" + log());
        }
        ChildProcess probe(kPactl, {"-s", "unix:" + controlSocket, "info"});
        if (probe.wait(std::chrono::seconds(10)).exitStatus == 0) break;
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error("pulseaudio did not answer within 20 s:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    setDefaultSource("mic.monitor");
    keepClock("mic");
}

void PulseServer::keepClock(const std::string& sink) {
    auto keeper = std::make_unique<ChildProcess>(
        kPacat, std::vector<std::string>{"-s", "unix:" + (folder_ / "run" / "control").string(), "--record",
                                         "--raw", "--device=" + sink + ".monitor", "--latency-msec=10",
                                         "--client-name=clock-keeper", "/dev/null"});
    keeper->closeInput();
    clockKeepers_.push_back(std::move(keeper));
}

PulseServer::~PulseServer() {
    clockKeepers_.clear();
    kill();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void PulseServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string PulseServer::log() const {
    std::ifstream in(folder_ / "log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void PulseServer::useInThisProcess() const {
    ::setenv("PULSE_SERVER", serverAddress_.c_str(), 1);
    ::setenv("HOME", (folder_ / "client-home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder_ / "client-run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "client-home" / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder_ / "client-home" / ".cache").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (folder_ / "client-run" / "pulse").c_str(), 1);
    if (access_ == Access::refused) ::setenv("PULSE_COOKIE", (folder_ / "client-cookie").c_str(), 1);
    else ::unsetenv("PULSE_COOKIE");
}

std::string PulseServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all = {"-s", "unix:" + (folder_ / "run" / "control").string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ChildProcess child(kPactl, all);
    child.closeInput();
    auto finished = child.wait(std::chrono::seconds(20));
    if (finished.exitStatus != 0) {
        std::string command = "pactl";
        for (const auto& argument : arguments) command += " " + argument;
        throw std::runtime_error(command + " failed: " + finished.standardError);
    }
    return finished.standardOutput;
}

std::string PulseServer::addNullSink(const std::string& name, int rate, int channels) {
    auto index = pactl({"load-module", "module-null-sink", "sink_name=" + name, "rate=" + std::to_string(rate),
                        "channels=" + std::to_string(channels)});
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    keepClock(name);
    return index;
}

void PulseServer::setDefaultSource(const std::string& name) const { pactl({"set-default-source", name}); }

void PulseServer::unloadModule(const std::string& index) const { pactl({"unload-module", index}); }

std::unique_ptr<ChildProcess> PulseServer::playRaw(const std::filesystem::path& file, const std::string& sink,
                                                   const std::string& format, int rate, int channels) const {
    auto player = std::make_unique<ChildProcess>(
        kPacat, std::vector<std::string>{"-s", "unix:" + (folder_ / "run" / "control").string(), "--playback",
                                         "--raw", "--device=" + sink, "--format=" + format,
                                         "--rate=" + std::to_string(rate),
                                         "--channels=" + std::to_string(channels), file.string()});
    player->closeInput();
    return player;
}

std::unique_ptr<ChildProcess> PulseServer::playFile(const std::filesystem::path& file,
                                                    const std::string& sink) const {
    auto player = std::make_unique<ChildProcess>(
        kPaplay, std::vector<std::string>{"-s", "unix:" + (folder_ / "run" / "control").string(),
                                          "--device=" + sink, file.string()});
    player->closeInput();
    return player;
}

void useNoSoundServer(const std::filesystem::path& scratchFolder) {
    std::filesystem::create_directories(scratchFolder);
    ::setenv("PULSE_SERVER", ("unix:" + (scratchFolder / "no-server" / "native").string()).c_str(), 1);
    ::setenv("HOME", scratchFolder.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", scratchFolder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratchFolder / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratchFolder / ".cache").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (scratchFolder / "pulse").c_str(), 1);
}

}  // namespace vantorel::testing
