// A fixed-capacity single-producer/single-consumer ring of trivially
// copyable values. Lock-free and allocation-free after construction: the
// producer may be an audio thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace vantorel::linux_platform {

template <typename T>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit SpscRing(std::size_t capacity)
        : capacity_(capacity), storage_(std::make_unique<T[]>(capacity + 1)) {}

    // Producer side.
    std::size_t writable() const {
        const auto write = write_.load(std::memory_order_relaxed);
        const auto read = read_.load(std::memory_order_acquire);
        return capacity_ - used(write, read);
    }
    // The slot `offset` places after the write position; valid while
    // offset < writable(). Filled slots become visible with `commit`.
    T& slot(std::size_t offset) {
        return storage_[(write_.load(std::memory_order_relaxed) + offset) % (capacity_ + 1)];
    }
    void commit(std::size_t count) {
        const auto write = write_.load(std::memory_order_relaxed);
        write_.store((write + count) % (capacity_ + 1), std::memory_order_release);
    }
    bool push(const T& value) {
        if (writable() == 0) return false;
        slot(0) = value;
        commit(1);
        return true;
    }

    // Consumer side: copies up to `count` values out; answers how many.
    std::size_t pop(T* out, std::size_t count) {
        const auto read = read_.load(std::memory_order_relaxed);
        const auto write = write_.load(std::memory_order_acquire);
        const auto available = std::min(count, used(write, read));
        for (std::size_t i = 0; i < available; ++i) out[i] = storage_[(read + i) % (capacity_ + 1)];
        read_.store((read + available) % (capacity_ + 1), std::memory_order_release);
        return available;
    }

private:
    std::size_t used(std::size_t write, std::size_t read) const {
        return (write + capacity_ + 1 - read) % (capacity_ + 1);
    }

    const std::size_t capacity_;
    std::unique_ptr<T[]> storage_;
    std::atomic<std::size_t> write_{0};  // written by the producer only
    std::atomic<std::size_t> read_{0};   // written by the consumer only
};

}  // namespace vantorel::linux_platform
