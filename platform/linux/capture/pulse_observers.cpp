#include "platform/linux/capture/pulse_observers.h"

#include <vector>

namespace vantorel::linux_platform {

ObserverToken PulseObservers::add(std::function<void()> handler) {
    const ObserverToken token = nextToken_++;
    entries_.emplace(token, Entry{readMark_, std::move(handler)});
    return token;
}

void PulseObservers::remove(ObserverToken token) { entries_.erase(token); }

void PulseObservers::changed() {
    const std::uint64_t change = ++changesReported_;
    // The queue may run the delivery after the engine is gone; the observers
    // stay alive with it.
    mainQueue_.post([self = shared_from_this(), change] { self->deliver(change); });
}

void PulseObservers::deliver(std::uint64_t change) {
    std::vector<ObserverToken> due;
    for (const auto& [token, entry] : entries_)
        if (entry.registeredAfter < change) due.push_back(token);
    for (const ObserverToken token : due) {
        // A handler may remove itself or others (a rebuild does): look each
        // one up again, and keep the handler alive while it runs.
        auto found = entries_.find(token);
        if (found == entries_.end()) continue;
        auto handler = found->second.handler;
        handler();
    }
}

}  // namespace vantorel::linux_platform
