// Runs a program as a host would: arguments, a pipe for standard input, and
// standard output read line by line while standard error is collected.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantorel::testing {

struct Finished {
    std::optional<int> exitStatus;  // none when ended by a signal
    std::optional<int> signal;      // the signal that ended it
    std::string standardOutput;     // everything not yet taken by readLine
    std::string standardError;
};

// Standard streams that the child starts without (closed, as "<&-" and ">&-"
// leave them in a shell).
struct ClosedAtStart {
    bool input = false;
    bool output = false;
};

class ChildProcess {
public:
    // Starts `program` with `arguments` in this process's environment, where
    // `environment` entries ("NAME=value") add or replace variables.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}, ClosedAtStart closed = {});
    ~ChildProcess();  // kills and reaps a child still running

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void writeInput(const std::string& text);
    void closeInput();
    // Closes our end of the child's standard output, as a host that went away.
    void closeOutput();
    // Leaves the child's standard output unread from now on, also while
    // waiting for its end, as a host that stopped reading but keeps the pipe.
    void stopReadingOutput() { readingOutput_ = false; }
    void resumeReadingOutput() { readingOutput_ = true; }
    void sendSignal(int signal);
    int pid() const { return pid_; }

    // Shrinks the pipe of the child's standard output to `bytes` (at least a
    // page), as a host with a small pipe that stops reading.
    void setOutputPipeSize(int bytes);
    // Bytes the child has written that nobody has read yet.
    int unreadOutputBytes() const;

    // The next line of standard output without its line feed; none at end of
    // output or when `timeout` passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

    // Waits for the child to end (killing it after `timeout`) and returns
    // the rest of its output. Call once.
    Finished wait(std::chrono::milliseconds timeout);

    bool timedOut() const { return timedOut_; }

private:
    // Reads whatever is available on the output pipes within `timeout`;
    // false when both are closed.
    bool pump(std::chrono::milliseconds timeout);

    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string outputBuffer_;
    std::string errorBuffer_;
    bool readingOutput_ = true;
    bool reaped_ = false;
    bool timedOut_ = false;
};

// Runs `program` to its end with `input` on standard input (then closed, unless
// `keepInputOpen`), within `timeout`.
Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& input = "",
                    std::chrono::milliseconds timeout = std::chrono::seconds(60),
                    bool keepInputOpen = false);

// The same for the built vantorel-dictation.
Finished runDictation(const std::vector<std::string>& arguments, const std::string& input = "",
                      std::chrono::milliseconds timeout = std::chrono::seconds(60),
                      bool keepInputOpen = false);

}  // namespace vantorel::testing
