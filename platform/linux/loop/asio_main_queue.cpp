#include "platform/linux/loop/asio_main_queue.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <vector>

#include <asio.hpp>

namespace vantorel::linux_platform {

struct AsioMainQueue::State {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::unique_ptr<asio::signal_set>> signals;
};

AsioMainQueue::AsioMainQueue() : state_(std::make_unique<State>()) {}

AsioMainQueue::~AsioMainQueue() = default;

void AsioMainQueue::post(std::function<void()> work) { asio::post(state_->io, std::move(work)); }

std::int64_t AsioMainQueue::clampedDelayNanoseconds(double seconds) {
    constexpr double kLongest = 1e9;  // seconds, about 31 years
    if (!(seconds > 0)) return 0;
    if (seconds > kLongest) seconds = kLongest;
    return static_cast<std::int64_t>(std::ceil(seconds * 1e9));
}

void AsioMainQueue::postAfter(double seconds, std::function<void()> work) {
    // The deadline is taken now, on the calling thread; the timer itself is
    // made on the main thread, which owns every timer object.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(clampedDelayNanoseconds(seconds));
    asio::post(state_->io, [this, deadline, work = std::move(work)]() mutable {
        auto timer = std::make_shared<asio::steady_timer>(state_->io, deadline);
        timer->async_wait([timer, work = std::move(work)](const asio::error_code& error) {
            if (!error) work();
        });
    });
}

namespace {

void awaitSignal(asio::signal_set& set, std::function<void()> handler) {
    set.async_wait([&set, handler = std::move(handler)](const asio::error_code& error, int) {
        if (error) return;
        handler();
        awaitSignal(set, handler);
    });
}

}  // namespace

void AsioMainQueue::watchSignal(int signalNumber, std::function<void()> handler) {
    // Asio installs its own handler for the signal, which replaces the default
    // action; deliveries are then reported on the loop.
    auto set = std::make_unique<asio::signal_set>(state_->io, signalNumber);
    awaitSignal(*set, std::move(handler));
    state_->signals.push_back(std::move(set));
}

void AsioMainQueue::runForever() {
    for (;;) {
        state_->io.run();
        state_->io.restart();
    }
}

void AsioMainQueue::runUntilStopped() {
    state_->io.restart();
    state_->io.run();
}

void AsioMainQueue::stop() { state_->io.stop(); }

double SystemClock::now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void StandardProcess::writeStandardError(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void StandardProcess::exit(int status) {
    // Other threads (capture, decoding, the standard-input reader, the event
    // writer) may still run: no static destructor may race them, so no
    // std::exit. Standard output is not flushed here: events go out through
    // their own writer, which the caller flushes with a bounded patience, and
    // a flush here could wait for ever on a host that does not read.
    std::_Exit(status);
}

}  // namespace vantorel::linux_platform
