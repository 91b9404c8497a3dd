// One connection to the sound server: a libpulse threaded main loop (its own
// thread, "the pulse thread") and a context on it.
//
// Locking: every libpulse call on the loop's objects happens with the loop
// lock held (`PulseLock`). Callbacks of libpulse run on the pulse thread with
// that lock already held. The lock is recursive, so the pulse thread may take
// it again, but the pulse thread never waits: `connect` and `waitUntil` are
// for other threads only.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <string>

namespace vantorel::linux_platform {

// What the connection reports to its owner; pulse thread, lock held.
class PulseListener {
public:
    virtual ~PulseListener() = default;
    // A subscribed server or source event (`pa_subscription_event_type_t`).
    virtual void onServerEvent(pa_subscription_event_type_t type, std::uint32_t index) = 0;
    // A connection that was ready has failed or the server went away.
    virtual void onConnectionLost() = 0;
    // A connection has become ready, whoever started it.
    virtual void onConnectionReady() {}
};

class PulseContext {
public:
    // Starts the loop thread; connects nothing yet. `listener` (may be null)
    // must outlive this object.
    explicit PulseContext(PulseListener* listener = nullptr);
    // Disconnects and stops the loop thread. Not on the pulse thread.
    ~PulseContext();

    PulseContext(const PulseContext&) = delete;
    PulseContext& operator=(const PulseContext&) = delete;

    // Lock held. Hands the reports to another listener (null: none), for a
    // connection made before its owner was known.
    void setListener(PulseListener* listener) { listener_ = listener; }

    void lock();
    void unlock();
    bool onPulseThread() const;

    // Lock held, not on the pulse thread. Connects unless already connected
    // and waits for the outcome: 0, or a libpulse error code (PA_ERR_*).
    // A connection that failed earlier is replaced by a new one. The
    // server is never spawned: no server means PA_ERR_CONNECTIONREFUSED.
    int connect();

    // Lock held, not on the pulse thread. Drops the connection, silently,
    // and connects anew as `connect` does.
    int reconnect();

    // Lock held, any thread, the pulse thread included. Starts connecting
    // unless a connection is ready or on its way, and does not wait: the
    // listener hears `onConnectionReady` when it is. 0, or the libpulse
    // error code of an attempt that failed at once.
    int startConnecting();

    // Lock held. An attempt to connect is on its way.
    bool connecting() const;

    // Lock held. The connected context, or null.
    pa_context* context() const { return ready_ ? context_ : nullptr; }

    // Lock held. The context's last error, or `fallback` without a context.
    int lastError(int fallback) const;

    // Lock held, not on the pulse thread. Waits until `done()` holds, the
    // context is no longer usable or `seconds` have passed: 0 when `done()`
    // holds, else a libpulse error code (PA_ERR_TIMEOUT when the time ran
    // out). Whoever makes `done()` true must call `signal()`.
    int waitUntil(const std::function<bool()>& done, double seconds = kWaitLimitSeconds);

    // Lock held. Waits for an operation and releases it: 0 or an error
    // code as `waitUntil`. A null operation gives the context's error.
    int waitFor(pa_operation* operation);

    // Lock held, any thread: wakes `waitUntil`.
    void signal();

    pa_threaded_mainloop* loop() const { return loop_; }

    // A wait on a local server that takes longer than this means the
    // server is stuck; better a clear error than a hang.
    static constexpr int kWaitLimitSeconds = 5;

private:
    static void onStateChanged(pa_context* context, void* self);
    static void onSubscription(pa_context* context, pa_subscription_event_type_t type,
                               std::uint32_t index, void* self);
    void release();
    void subscribe();

    PulseListener* listener_;  // guarded by the loop lock
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;  // guarded by the loop lock
    bool ready_ = false;             // guarded by the loop lock
};

// Holds the loop lock for a scope.
class PulseLock {
public:
    explicit PulseLock(PulseContext& pulse) : pulse_(pulse) { pulse_.lock(); }
    ~PulseLock() { pulse_.unlock(); }
    PulseLock(const PulseLock&) = delete;
    PulseLock& operator=(const PulseLock&) = delete;

private:
    PulseContext& pulse_;
};

}  // namespace vantorel::linux_platform
