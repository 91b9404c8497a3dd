// The capture engine on the sound server: the default source as the input
// node, a float32 record stream feeding the tap, and the changes of the
// server's configuration reported to observers.
//
// Threads: every operation of the engine and its input node is called on the
// main thread and may wait for the server (bounded by
// PulseContext::kWaitLimitSeconds). The tap block runs on the pulse thread,
// with the loop lock held; it must not call back into the engine.
// Configuration changes run on the main queue.
//
// Which source: the one the user moved the recording stream to (a mixer),
// until the server's default source changes; else the one PULSE_SOURCE
// names; else the server's default source.
//
// A change that leaves the input missing for a moment (the source in use
// removed before the server names its successor, a server restarting) is
// reported once the input can be read again, or once the wait has run out:
// a lost server is reconnected with a short back-off for at most
// kServerReturnSeconds, a missing source is waited for at most
// kSourceWaitSeconds, and a server that has come back is given
// kDefaultNamingSeconds from its return to name its default source. The
// waiting happens on the pulse thread; the main thread is free meanwhile.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/capture/pulse_context.h"
#include "platform/linux/capture/pulse_observers.h"
#include "platform/linux/capture/pulse_tap.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

// Errors of the engine: domain "pulseaudio", code a libpulse error code
// (PA_ERR_*: 1 access denied, 5 no such source, 6 connection refused,
// 8 timeout, 11 connection terminated, ...), description libpulse's text.
constexpr const char* kPulseErrorDomain = "pulseaudio";
Error pulseError(int code);

// A connection made to answer the capture-access request, kept for the
// engine that starts capture right after: a dictation starts with one
// connection, not two. Any thread.
class SpareConnection {
public:
    void put(std::unique_ptr<PulseContext> connection);
    // The connection kept, if any; it reports to no listener yet.
    std::unique_ptr<PulseContext> take();

private:
    std::mutex mutex_;
    std::unique_ptr<PulseContext> connection_;
};

class PulseEngine final : public AudioEngine, private InputNode, private PulseListener {
public:
    // How long a lost server is given to come back.
    static constexpr double kServerReturnSeconds = 5;
    // How long a source that the server does not name or list is waited for,
    // and a recording the server refuses for a moment is asked for again.
    static constexpr double kSourceWaitSeconds = 2;
    // How long a server that has come back is given to name its default
    // source. A PipeWire server answers before its session manager has
    // started, and the session manager names the default only once it runs:
    // seconds later on a busy machine.
    static constexpr double kDefaultNamingSeconds = 20;
    // While a source is waited for, the server is asked again this often
    // too: events can be missed while it restarts.
    static constexpr double kLookAgainSeconds = 0.25;
    static constexpr double kRefusalPauseSeconds = 0.1;

    PulseEngine(MainQueue& mainQueue, std::shared_ptr<SpareConnection> spare);
    ~PulseEngine() override;

    InputNode& inputNode() override { return *this; }

    // Connects to the server (the answer is needed by start anyway).
    void prepare() override;
    // Records from the source whose format was read last (the default
    // source when none was read), at the tap's format.
    std::optional<Error> start() override;
    // Once this returns, no audio reaches the tap until the next start.
    void stop() override;

    ObserverToken observeConfigurationChanges(std::function<void()> handler) override;
    void removeConfigurationObserver(ObserverToken token) override;

private:
    // InputNode. Bus 0 is the source to record from (see the top): its
    // native rate and channel count, as float, and its name. Sample rate 0
    // when there is no server or no source, after waiting up to
    // kSourceWaitSeconds for one to appear, with the reason naming the source
    // that is not there.
    AudioFormat outputFormatForBus(int bus) override;
    void installTap(int bus, std::uint32_t bufferSize, const AudioFormat& format,
                    TapBlock block) override;
    // Once this returns, the tap block is not called again. Not from the
    // tap block itself.
    void removeTap(int bus) override;

    // PulseListener (pulse thread, lock held).
    void onServerEvent(pa_subscription_event_type_t type, std::uint32_t index) override;
    void onConnectionLost() override;
    void onConnectionReady() override;

    static void onRead(pa_stream* stream, std::size_t bytes, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onMoved(pa_stream* stream, void* self);

    // Lock held, main thread. Finds the source to record from, waiting for
    // the server's next events while there is none. 0 or a libpulse error code.
    int readSource();
    // Lock held, main thread. One look-up without waiting: 0, PA_ERR_NOENTITY
    // when there is no such source yet, or another libpulse error code.
    int lookUpSource();
    // Lock held. The source to record from when the server's default is
    // `serverDefault`.
    std::string wantedSource(const std::string& serverDefault) const;
    // Lock held. Why there is no input after readSource answered `error`,
    // naming the source that was looked for.
    std::string noInputReason(int error) const;
    // Lock held, main thread. One try at recording from the source: 0 or a
    // libpulse error code.
    int openStream();
    void closeStream();

    // Lock held. The input changed: report it once it can be read again, or
    // once `seconds` have passed.
    void beginSettling(double seconds);
    // Lock held. Asks the server whether the input can be read again.
    void checkSettled();
    void endSettling(bool timedOut);
    void armRetry();
    void stopSettling();
    static void onRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self);
    // Lock held. The user moved the stream: a choice kept until the default
    // source changes, unless the move was the server's rescue of a stream
    // whose source went away.
    void onStreamMoved(std::string target);
    // Lock held. The server's default source is now `name`.
    void onDefaultSource(const std::string& name);

    // Lock held. Reports one change and holds back further reports until the
    // input is read again: one event on the server often comes as several.
    void reportChange();

    PulseContext& pulse();

    std::shared_ptr<PulseObservers> observers_;
    std::shared_ptr<SpareConnection> spare_;
    std::unique_ptr<PulseContext> pulse_;  // made or taken on first use, main thread

    // Guarded by the loop lock.
    struct Source {
        std::string name;
        std::uint32_t index = PA_INVALID_INDEX;
        pa_sample_spec spec{};
        pa_channel_map channelMap{};
    };
    std::optional<Source> source_;
    const std::string fromEnvironment_;  // PULSE_SOURCE, read when first used
    std::string chosenByUser_;           // where the user moved the stream
    std::string movedTo_;                // a move being checked
    bool movedFromStays_ = false;
    std::string defaultSource_;          // the server's default, as last seen
    std::string lookedFor_;              // the source the last look-up wanted
    std::uint64_t serverEvents_ = 0;     // wakes a wait for a source
    bool serverLost_ = false;            // a connection went, and none came since
    // When a lost server last came back; a change settling before
    // kDefaultNamingSeconds have passed since then waits that long for the
    // default source to be named.
    std::optional<std::chrono::steady_clock::time_point> returnedAt_;

    struct Settling {
        bool active = false;
        std::chrono::steady_clock::time_point deadline;
        std::chrono::milliseconds nextRetry{0};
        pa_time_event* timer = nullptr;
        bool lastTimedOut = false;  // the input was not back in time
    };
    Settling settling_;
    std::unique_ptr<PulseTap> tap_;
    AudioFormat tapFormat_;
    pa_stream* stream_ = nullptr;
    bool streamReady_ = false;
    bool changeReported_ = false;
};

// Capture access: granted unless the sound server refuses this client
// (PA_ERR_ACCESS). No server at all is not a refusal; starting capture then
// fails with the engine's error. The answer comes on a thread of its own;
// a connection that succeeded is left in `spare` first.
void requestPulseCaptureAccess(std::shared_ptr<SpareConnection> spare, std::function<void(bool)> completion);

}  // namespace vantorel::linux_platform
