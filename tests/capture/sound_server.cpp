/*
 * Runs sound servers in private folders for tests and points the test process at them. The
 * SoundServer constructor lays out the folders, spawnDaemon starts the daemons with a rebuilt
 * environment, and waitUntilAnswering polls with pactl until the server replies. After that,
 * sinks, default sources and playback go through pactl, pacat and paplay child processes, which
 * address the server's unix socket explicitly. Moving the test process itself is a separate step
 * that changes its environment variables, and the links to the speech model must exist before that
 * happens. Daemon output is collected in one log file, which startup errors quote.
 */
#include "tests/capture/sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/models/setup_files.h"

extern char** environ;

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;

fs::path makeTemporaryFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string; afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "vantorel-sound-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

const char* kPactl = "/usr/bin/pactl";
const char* kPacat = "/usr/bin/pacat";
const char* kPaplay = "/usr/bin/paplay";

// Strips the tail only: pactl's "23\n" becomes "23", which can be passed back as an argument or
// compared.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The default setup's files where the test command downloaded them, as a
// folder of links that "--model DIR" takes: the dictations of a test that
// moved HOME and the caches into its own folder still find them. Made once,
// before the first move; removed at exit.
class SpeechModelLinks {
public:
    SpeechModelLinks() : folder_(makeTemporaryFolder()) {
        namespace models = linux_platform::models;
        // The lookup works from the process environment, so it has to run while HOME and the cache
        // variables still have their original values.
        const auto located =
            models::locateSetup({&models::defaultSetup(), {}}, models::CacheEnvironment::fromProcess());
        fs::create_symlink(located.files.encoder, folder_ / models::kFolderEncoder);
        fs::create_symlink(located.files.mergedDecoder, folder_ / models::kFolderDecoder);
        fs::create_symlink(located.files.tokens, folder_ / models::kFolderTokens);
    }
    ~SpeechModelLinks() {
        std::error_code ignored;
        // remove_all deletes the links themselves and does not follow them, so the model files
        // stay. The error_code overload keeps a failed removal from throwing out of a destructor.
        fs::remove_all(folder_, ignored);
    }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
};

// The static local is built on the first call and shared from then on. Functions that move HOME
// call this first just for that effect; later calls return the same folder whatever the
// environment says by then.
const SpeechModelLinks& speechModelLinks() {
    static const SpeechModelLinks links;
    return links;
}

}  // namespace

SoundServer::SoundServer() : folder_(makeTemporaryFolder()) {
    // Daemons get run, home and state; the test process and its children get client-home and
    // client-run, so the two sides don't share configuration or runtime files.
    for (const char* sub : {"run", "home", "state", "client-home", "client-run"})
        fs::create_directories(folder_ / sub);
    fs::permissions(folder_ / "run", fs::perms::owner_all);
}

// A base destructor runs after the derived one, so PipeWireServer has already killed its daemons
// when the folder they write to is removed.
SoundServer::~SoundServer() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// Builds the daemon's environment from three parts: inherited entries that pass the filter, this
// server's own folders, and the caller's extra pairs.
std::vector<std::string> SoundServer::daemonEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) const {
    std::vector<std::pair<std::string, std::string>> own = {
        {"HOME", (folder_ / "home").string()},
        {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
        {"XDG_CONFIG_HOME", (folder_ / "home" / ".config").string()},
        {"XDG_STATE_HOME", (folder_ / "state").string()},
        {"PULSE_RUNTIME_PATH", (folder_ / "run" / "pulse").string()},
        {"PULSE_STATE_PATH", (folder_ / "state").string()},
    };
    own.insert(own.end(), extra.begin(), extra.end());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // These would lead a daemon to the desktop's sound server, display or session bus. The
        // filter sees inherited entries only, so a DBUS_SESSION_BUS_ADDRESS passed in extra still
        // gets through.
        if (name.rfind("PULSE_", 0) == 0 || name.rfind("PIPEWIRE_", 0) == 0 || name == "DISPLAY" ||
            name == "DBUS_SESSION_BUS_ADDRESS")
            continue;
        bool replaced = false;
        for (const auto& [key, value] : own) replaced = replaced || key == name;
        if (!replaced) environment.push_back(text);
    }
    for (const auto& [key, value] : own) environment.push_back(key + "=" + value);
    return environment;
}

// Starts a daemon without waiting for it to be ready. The returned pid is a direct child of this
// process, and the caller has to hand it to killAndReap in the end.
int SoundServer::spawnDaemon(const std::string& program, std::vector<std::string> arguments,
                             const std::vector<std::string>& environment) {
    if (::access(program.c_str(), X_OK) != 0)
        throw SoundServerUnavailable(program + " is not installed (scripts/install-deps.sh --tests installs it)");
    // posix_spawn takes arrays of non-const char pointers. They point into these strings, so
    // neither vector may change once its pointers are collected.
    std::vector<std::string> environmentCopy = environment;
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv, envp;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (auto& entry : environmentCopy) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string logFile = (folder_ / "log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Stdout and stderr are opened separately, and several daemons share the file. O_APPEND puts
    // each write at the current end, so they don't overwrite one another.
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno.
    if (spawned != 0) throw std::runtime_error("cannot start " + program + ": " + strerror(spawned));
    return pid;
}

void SoundServer::waitUntilAnswering(const std::vector<int>& pids) const {
    // Up when pactl gets an answer; a server that exits or stays silent for
    // 20 s is a broken test machine, reported with the server's own log.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // Checked before each probe, so a dead daemon is reported at once with its log. With
        // WNOHANG, waitpid returns 0 while the process still runs and its pid once it has exited.
        for (const int pid : pids) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                throw std::runtime_error(name() + ": a process of the server exited at start:\n" + log());
        }
        ChildProcess probe(kPactl, {"-s", "unix:" + socket_, "info"});
        if (probe.wait(std::chrono::seconds(10)).exitStatus == 0) return;
        if (std::chrono::steady_clock::now() > giveUp)
            throw std::runtime_error(name() + " did not answer within 20 s:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Takes the pid by reference and resets it to -1, so a second call does nothing, as when a
// destructor follows kill(). The guard matters: kill() with 0 or -1 would signal a whole group of
// processes.
void SoundServer::killAndReap(int& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// Records from the sink's monitor into /dev/null. The process object is stored in clockKeepers_ so
// that the recording outlasts this call.
void SoundServer::keepClock(const std::string& sink) {
    if (!needsClockKeeper()) return;
    auto keeper = std::make_unique<ChildProcess>(
        kPacat, std::vector<std::string>{"-s", "unix:" + socket_, "--record", "--raw",
                                         "--device=" + sink + ".monitor", "--latency-msec=10",
                                         "--client-name=clock-keeper", "/dev/null"});
    keeper->closeInput();
    clockKeepers_.push_back(std::move(keeper));
}

// Reads the whole log afresh at each call; if no daemon has written one yet, the result is empty.
std::string SoundServer::log() const {
    std::ifstream in(folder_ / "log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void SoundServer::useInThisProcess() const {
    speechModelLinks();
    ::setenv("PULSE_SERVER", serverAddress_.c_str(), 1);
    ::setenv("HOME", (folder_ / "client-home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (folder_ / "client-run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "client-home" / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (folder_ / "client-home" / ".cache").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (folder_ / "client-run" / "pulse").c_str(), 1);
    ::unsetenv("PULSE_COOKIE");
    ::unsetenv("PULSE_SOURCE");
}

// Passes the socket with -s, so it reaches this server whether or not useInThisProcess was called.
// A non-zero exit becomes an exception carrying pactl's stderr, which PipeWireServer::launch
// catches to retry while the default source is not there yet.
std::string SoundServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> all = {"-s", "unix:" + socket_};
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

std::string SoundServer::addNullSink(const std::string& name, int rate, int channels) {
    auto index = trimmed(pactl({"load-module", "module-null-sink", "sink_name=" + name,
                                "rate=" + std::to_string(rate), "channels=" + std::to_string(channels)}));
    // The sink has to be loaded first, since the keeper records from its monitor.
    keepClock(name);
    return index;
}

void SoundServer::setDefaultSource(const std::string& name) const { pactl({"set-default-source", name}); }

std::string SoundServer::defaultSource() const { return trimmed(pactl({"get-default-source"})); }

void SoundServer::unloadModule(const std::string& index) const { pactl({"unload-module", index}); }

// Raw audio has no header, so format, rate and channels must match the file. One second of s16le
// at 44100 Hz in 2 channels is 44100 * 2 * 2 = 176400 bytes; declared as 1 channel it would play
// for two seconds.
std::unique_ptr<ChildProcess> SoundServer::playRaw(const std::filesystem::path& file, const std::string& sink,
                                                   const std::string& format, int rate, int channels) const {
    auto player = std::make_unique<ChildProcess>(
        kPacat, std::vector<std::string>{"-s", "unix:" + socket_, "--playback", "--raw", "--device=" + sink,
                                         "--format=" + format, "--rate=" + std::to_string(rate),
                                         "--channels=" + std::to_string(channels), file.string()});
    player->closeInput();
    return player;
}

// Needs no format arguments, because paplay reads them from the file's header.
std::unique_ptr<ChildProcess> SoundServer::playFile(const std::filesystem::path& file,
                                                    const std::string& sink) const {
    auto player = std::make_unique<ChildProcess>(
        kPaplay, std::vector<std::string>{"-s", "unix:" + socket_, "--device=" + sink, file.string()});
    player->closeInput();
    return player;
}

// The PipeWire constructor returns only after its daemons answer and the default source is set;
// its exceptions pass through to the caller.
std::unique_ptr<SoundServer> startSoundServer(SoundServerKind kind) {
    if (kind == SoundServerKind::pipewire) return std::make_unique<PipeWireServer>();
    return std::make_unique<PulseServer>();
}

std::vector<std::string> speechModelArguments() { return {"--model", speechModelLinks().folder().string()}; }

std::string toString(SoundServerKind kind) {
    return kind == SoundServerKind::pipewire ? "PipeWire" : "PulseAudio";
}

// Nothing here creates the no-server folder, so PULSE_SERVER names a socket that doesn't exist.
// The scratch folder belongs to the caller and is not removed here.
void useNoSoundServer(const std::filesystem::path& scratchFolder) {
    std::filesystem::create_directories(scratchFolder);
    speechModelLinks();
    ::setenv("PULSE_SERVER", ("unix:" + (scratchFolder / "no-server" / "native").string()).c_str(), 1);
    ::setenv("HOME", scratchFolder.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", scratchFolder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (scratchFolder / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (scratchFolder / ".cache").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (scratchFolder / "pulse").c_str(), 1);
}

}  // namespace vantorel::testing
