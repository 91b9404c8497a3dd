/*
 * Starts a child process with its standard streams on pipes and collects what it writes until it
 * ends. The constructor spawns the child and keeps the parent's pipe ends. All reading goes
 * through pump, which moves bytes from both output pipes into two buffers; readLine cuts lines
 * from the first, and wait hands over what remains in both. Standard error is thus collected even
 * while a caller only asks for output lines.
 */
#include "tests/support/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vantorel::testing {
namespace {

using Clock = std::chrono::steady_clock;

void makePipe(int fds[2]) {
    // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held the write
    // end of its own input, it would never see end of file. The copies made by dup2 do not carry
    // the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, ClosedAtStart closed) {
    int in[2], out[2], err[2];
    makePipe(in);
    makePipe(out);
    makePipe(err);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipe is made even for a stream that starts closed, so the parent's side works the same
    // way in both cases.
    if (closed.input) posix_spawn_file_actions_addclose(&actions, 0);
    else posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (closed.output) posix_spawn_file_actions_addclose(&actions, 1);
    else posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // The child starts with default signal dispositions and an empty mask,
    // whatever the test runner has set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The strings must all be in place before pointers to them are taken, since a growing vector
    // moves its strings. The program path also serves as argv[0].
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    // Entries given here replace inherited ones of the same name.
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    // Names are compared up to the "=", so a given "LANG=C" drops an inherited "LANG=en" and is
    // appended at the end.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string inherited(*e);
        bool replaced = false;
        for (const auto& entry : environment) replaced = replaced || nameOf(entry) == nameOf(inherited);
        if (!replaced) envStrings.push_back(inherited);
    }
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    // The path is used as given, without a PATH search. The error comes back as the return value,
    // not in errno.
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + program + ": " + strerror(spawned));
    // Writes to a child that has gone must fail, not kill the test runner.
    ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess() {
    // Once wait has reaped the child, its pid may belong to another process and must not be
    // signalled.
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {input_, output_, error_})
        if (fd >= 0) ::close(fd);
}

void ChildProcess::writeInput(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    // A pipe may take only part of the text, so the loop goes on with the rest. It blocks while
    // the pipe is full. When the child has closed its input, the write fails and the rest is
    // dropped silently.
    while (left > 0 && input_ >= 0) {
        const ssize_t written = ::write(input_, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    // The -1 turns a second close and later writes into no-ops.
    input_ = -1;
}

void ChildProcess::closeOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
}

void ChildProcess::sendSignal(int signal) { ::kill(pid_, signal); }

void ChildProcess::setOutputPipeSize(int bytes) {
    if (::fcntl(output_, F_SETPIPE_SZ, bytes) < 0) throw std::runtime_error("F_SETPIPE_SZ failed");
}

int ChildProcess::unreadOutputBytes() const {
    int bytes = 0;
    // Counts only bytes still in the pipe, not those already moved to outputBuffer_; a closed end
    // gives 0.
    if (::ioctl(output_, FIONREAD, &bytes) != 0) return 0;
    return bytes;
}

bool ChildProcess::pump(std::chrono::milliseconds timeout) {
    // poll skips negative descriptors, so a closed pipe, or output that is not being read, drops
    // out without a special case.
    pollfd fds[2] = {{readingOutput_ ? output_ : -1, POLLIN, 0}, {error_, POLLIN, 0}};
    int open = 0;
    for (auto& fd : fds) open += fd.fd >= 0;
    if (open == 0) return false;
    const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
    // A timeout or an interrupted poll still returns true, because a pipe remains open.
    if (ready <= 0) return true;
    char buffer[65536];
    int* ends[2] = {&output_, &error_};
    std::string* sinks[2] = {&outputBuffer_, &errorBuffer_};
    for (int i = 0; i < 2; ++i) {
        // A hang-up has to lead to a read as well: it fetches bytes still in the pipe, and later
        // the 0 that marks the end.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            ::close(*ends[i]);
            *ends[i] = -1;
        }
    }
    return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The buffer is searched before the deadline and the pipe are checked, so buffered lines
        // still come out after the output has closed. An unfinished last line stays in the buffer
        // for wait to return.
        if (auto end = outputBuffer_.find('\n'); end != std::string::npos) {
            std::string line = outputBuffer_.substr(0, end);
            outputBuffer_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || output_ < 0) return std::nullopt;
        pump(std::min(left, std::chrono::milliseconds(100)));
    }
}

Finished ChildProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        // With no pipe left to watch, pump returns at once.
        if (!pump(std::chrono::milliseconds(20))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The child is polled between pumps rather than waited for in one blocking call, since a
        // child stuck on a full pipe would never end.
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (Clock::now() > deadline) {
            timedOut_ = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
    }
    reaped_ = true;
    // Drain what is left; a grandchild holding the pipes open must not hang us.
    const auto drainUntil = Clock::now() + std::chrono::seconds(2);
    // Output that is deliberately left unread does not keep this loop going.
    while (((readingOutput_ && output_ >= 0) || error_ >= 0) && Clock::now() < drainUntil)
        pump(std::chrono::milliseconds(50));
    Finished finished;
    // A normal exit fills exitStatus and a fatal signal fills signal, so a child killed at the
    // timeout usually reports SIGKILL.
    if (WIFEXITED(status)) finished.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
    finished.standardOutput = std::move(outputBuffer_);
    finished.standardError = std::move(errorBuffer_);
    return finished;
}

Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& input, std::chrono::milliseconds timeout, bool keepInputOpen) {
    ChildProcess child(program, arguments);
    child.writeInput(input);
    // When kept open, the input closes only as child is destroyed, after wait has returned, so the
    // program sees no end of file while it runs.
    if (!keepInputOpen) child.closeInput();
    return child.wait(timeout);
}

Finished runDictation(const std::vector<std::string>& arguments, const std::string& input,
                      std::chrono::milliseconds timeout, bool keepInputOpen) {
    return runProgram(VANTOREL_BINARY, arguments, input, timeout, keepInputOpen);
}

}  // namespace vantorel::testing
