/*
 * Runs the queue on the test's own thread with real time and real signals: each test queues its
 * work directly or from a second thread, and blocks in runUntilStopped until some of that work
 * calls stop. Since the work runs on the looping thread, the variables it captures need no lock.
 */
#include "platform/linux/loop/asio_main_queue.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel::linux_platform {
namespace {

TEST(AsioMainQueue, RunsPostedWorkInOrderOnTheLoopThread) {
    AsioMainQueue queue;
    std::vector<int> order;
    const auto loopThread = std::this_thread::get_id();
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) queue.post([&, i] {
            EXPECT_EQ(std::this_thread::get_id(), loopThread);
            order.push_back(i);
        });
        // Posted last, so the loop stops only after the hundred pushes if order is kept.
        queue.post([&] { queue.stop(); });
    });
    queue.runUntilStopped();
    poster.join();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(AsioMainQueue, DelayedWorkWaitsForItsDeadline) {
    AsioMainQueue queue;
    const auto start = std::chrono::steady_clock::now();
    std::vector<int> order;
    // The later deadline is queued first, so the expected order cannot come from the order of the
    // calls.
    queue.postAfter(0.15, [&] {
        order.push_back(2);
        queue.stop();
    });
    queue.postAfter(0.05, [&] { order.push_back(1); });
    queue.post([&] { order.push_back(0); });
    queue.runUntilStopped();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(AsioMainQueue, HugeDelaysAreClampedNotOverflowed) {
    const double inf = std::numeric_limits<double>::infinity();
    // 1e9 seconds is 1e18 nanoseconds, which still fits in 64 signed bits; longer delays must give
    // this same value.
    const auto longest = AsioMainQueue::clampedDelayNanoseconds(1e9);
    EXPECT_EQ(AsioMainQueue::clampedDelayNanoseconds(inf), longest);
    EXPECT_EQ(AsioMainQueue::clampedDelayNanoseconds(1e308), longest);
    EXPECT_EQ(AsioMainQueue::clampedDelayNanoseconds(std::nan("")), 0);
    EXPECT_EQ(AsioMainQueue::clampedDelayNanoseconds(-1), 0);
    EXPECT_EQ(AsioMainQueue::clampedDelayNanoseconds(0.25), 250'000'000);
    // The deadline of the longest delay still lies ahead on the steady clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(longest);
    EXPECT_GT(deadline, std::chrono::steady_clock::now());

    // And such work does not fire at once.
    AsioMainQueue queue;
    bool fired = false;
    queue.postAfter(inf, [&] { fired = true; });
    queue.postAfter(1e308, [&] { fired = true; });
    // Leaves 50 ms in which a wrapped deadline would show by firing.
    queue.postAfter(0.05, [&] { queue.stop(); });
    queue.runUntilStopped();
    EXPECT_FALSE(fired);
}

TEST(AsioMainQueue, SignalsRunTheirHandlerOnTheLoopEveryTime) {
    AsioMainQueue queue;
    int deliveries = 0;
    queue.watchSignal(SIGUSR1, [&] {
        // The first delivery raises the signal again, so a watch that served only once would never
        // reach stop.
        if (++deliveries == 2) queue.stop();
        else ::raise(SIGUSR1);
    });
    queue.post([] { ::raise(SIGUSR1); });
    queue.runUntilStopped();
    EXPECT_EQ(deliveries, 2);
}

}  // namespace
}  // namespace vantorel::linux_platform
