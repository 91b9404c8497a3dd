// The configuration-change observers of one capture engine. Changes are seen
// on the pulse thread and run on the main queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/platform.h"

namespace vantorel::linux_platform {

class PulseObservers : public std::enable_shared_from_this<PulseObservers> {
public:
    explicit PulseObservers(MainQueue& mainQueue) : mainQueue_(mainQueue) {}

    // Main thread. The input has just been read: an
    // observer added from now on hears every change reported after this.
    void markInputRead() { readMark_ = changesReported_.load(); }

    // Main thread. Tokens start at 1. The observer hears the changes reported
    // since the input was last read, so that none is lost between reading
    // the input and registering.
    ObserverToken add(std::function<void()> handler);
    // Main thread. Once this returns, the handler is not called again, even
    // for a change that was already on its way.
    void remove(ObserverToken token);

    // Any thread. Queues one delivery on the main queue. It reaches only the
    // observers added after the input was last read before this change: a
    // pipeline rebuilt in answer to a change (it reads the input again) is
    // not disturbed by late reports of that same change.
    void changed();

private:
    struct Entry {
        std::uint64_t registeredAfter;  // changes reported before the input was read
        std::function<void()> handler;
    };

    void deliver(std::uint64_t change);

    MainQueue& mainQueue_;
    std::atomic<std::uint64_t> changesReported_{0};
    std::uint64_t readMark_ = 0;
    // Main thread only.
    std::map<ObserverToken, Entry> entries_;
    ObserverToken nextToken_ = 1;
};

}  // namespace vantorel::linux_platform
