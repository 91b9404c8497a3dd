// A wake-up signal for one worker thread: any thread may ring it without
// blocking (a futex wake, no lock), and the worker sleeps until it rings
// after the value it last saw. No wake-up is lost between the two.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantorel::linux_platform {

class Wakeup {
public:
    std::uint32_t current() const { return value_.load(std::memory_order_acquire); }
    void ring() {
        value_.fetch_add(1, std::memory_order_acq_rel);
        value_.notify_all();
    }
    // Returns at once if the signal rang since `seen` was read.
    void waitPast(std::uint32_t seen) const { value_.wait(seen, std::memory_order_acquire); }

private:
    std::atomic<std::uint32_t> value_{0};
};

}  // namespace vantorel::linux_platform
