// The main queue on an Asio io_context run by the main thread. A work guard
// keeps the loop alive when nothing is queued; signals are an Asio signal set.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace vantorel::linux_platform {

class AsioMainQueue final : public MainQueue {
public:
    AsioMainQueue();
    ~AsioMainQueue() override;

    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;
    void watchSignal(int signalNumber, std::function<void()> handler) override;
    void runForever() override;

    // Runs queued work until `stop` is called (tests only).
    void runUntilStopped();
    void stop();

    // The delay in whole nanoseconds after clamping: at most ~31 years, so a
    // deadline on the steady clock never overflows. NaN and negatives are 0.
    static std::int64_t clampedDelayNanoseconds(double seconds);

private:
    struct State;
    std::unique_ptr<State> state_;
};

class SystemClock final : public Clock {
public:
    double now() override;
};

class StandardProcess final : public Process {
public:
    void writeStandardError(std::string_view text) override;
    void exit(int status) override;
};

}  // namespace vantorel::linux_platform
