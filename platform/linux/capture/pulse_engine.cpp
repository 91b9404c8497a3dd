#include "platform/linux/capture/pulse_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vantorel::linux_platform {
namespace {

// Frames per server fragment when no tap says otherwise.
constexpr std::uint32_t kDefaultFragmentFrames = 1024;

// A lost server is tried again after these, doubling: a restart takes about
// a second, and a refused attempt costs next to nothing.
constexpr std::chrono::milliseconds kFirstRetry{50};
constexpr std::chrono::milliseconds kLongestRetry{400};

using SteadyClock = std::chrono::steady_clock;

// "@DEFAULT_SOURCE@" and the like: what a PipeWire server names as its
// default for a moment after the default source went away, before it names
// the real successor. No source is called that.
bool isPlaceholder(const std::string& name) {
    return name.empty() || (name.size() > 1 && name.front() == '@' && name.back() == '@');
}

// What a server says while it cannot take a recording yet (pipewire-pulse
// while its graph is being built after a restart): worth asking again.
// Anything else (access denied, no such source, no server) is an answer.
bool isPassingRefusal(int error) { return error == PA_ERR_IO || error == PA_ERR_BUSY; }

// No server to talk to: none listens at the address, or it stopped answering.
bool isNoServer(int error) {
    return error == PA_ERR_CONNECTIONREFUSED || error == PA_ERR_CONNECTIONTERMINATED || error == PA_ERR_TIMEOUT ||
           error == PA_ERR_INVALIDSERVER;
}

std::string environmentSource() {
    const char* value = std::getenv("PULSE_SOURCE");
    return value ? value : "";
}

struct ServerInfoQuery {
    PulseContext* pulse;
    std::string defaultSource;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<ServerInfoQuery*>(userdata);
    if (info && info->default_source_name) query->defaultSource = info->default_source_name;
    query->pulse->signal();
}

struct SourceInfoQuery {
    PulseContext* pulse = nullptr;
    bool found = false;
    std::uint32_t index = PA_INVALID_INDEX;
    pa_sample_spec spec{};
    pa_channel_map channelMap{};
};

void onSourceInfo(pa_context*, const pa_source_info* info, int endOfList, void* userdata) {
    auto* query = static_cast<SourceInfoQuery*>(userdata);
    if (info && !query->found) {
        query->found = true;
        query->index = info->index;
        query->spec = info->sample_spec;
        query->channelMap = info->channel_map;
    }
    if (endOfList) query->pulse->signal();
}

}  // namespace

Error pulseError(int code) { return Error{kPulseErrorDomain, code, pa_strerror(code)}; }

void SpareConnection::put(std::unique_ptr<PulseContext> connection) {
    std::unique_ptr<PulseContext> replaced;
    std::lock_guard guard(mutex_);
    replaced = std::move(connection_);
    connection_ = std::move(connection);
}

std::unique_ptr<PulseContext> SpareConnection::take() {
    std::lock_guard guard(mutex_);
    return std::move(connection_);
}

PulseEngine::PulseEngine(MainQueue& mainQueue, std::shared_ptr<SpareConnection> spare)
    : observers_(std::make_shared<PulseObservers>(mainQueue)),
      spare_(std::move(spare)),
      fromEnvironment_(environmentSource()) {}

PulseEngine::~PulseEngine() {
    if (!pulse_) return;
    {
        PulseLock lock(*pulse_);
        stopSettling();
        closeStream();
        tap_.reset();
        // pulse_ reads null while the context is being destroyed, and its
        // loop may deliver one more server event until then.
        pulse_->setListener(nullptr);
    }
    pulse_.reset();
}

PulseContext& PulseEngine::pulse() {
    // Making the loop starts a thread: only once the engine is really used.
    if (pulse_) return *pulse_;
    if (spare_) pulse_ = spare_->take();
    if (pulse_) {
        PulseLock lock(*pulse_);
        pulse_->setListener(this);
    } else {
        pulse_ = std::make_unique<PulseContext>(static_cast<PulseListener*>(this));
    }
    return *pulse_;
}

std::string PulseEngine::wantedSource(const std::string& serverDefault) const {
    if (!chosenByUser_.empty()) return chosenByUser_;
    if (!fromEnvironment_.empty()) return fromEnvironment_;
    return serverDefault;
}

int PulseEngine::lookUpSource() {
    ServerInfoQuery server{pulse_.get(), {}};
    if (const int error = pulse_->waitFor(pa_context_get_server_info(pulse_->context(), onServerInfo, &server)))
        return error;
    if (!isPlaceholder(server.defaultSource) && server.defaultSource != defaultSource_) {
        // A new default ends the user's choice here too: its event is not
        // looked at while another change is settling or waits to be read.
        if (!defaultSource_.empty()) chosenByUser_.clear();
        defaultSource_ = server.defaultSource;
    }
    const std::string name = wantedSource(server.defaultSource);
    lookedFor_ = name;
    if (isPlaceholder(name)) return PA_ERR_NOENTITY;

    SourceInfoQuery query;
    query.pulse = pulse_.get();
    if (const int error = pulse_->waitFor(
            pa_context_get_source_info_by_name(pulse_->context(), name.c_str(), onSourceInfo, &query)))
        return error;
    if (!query.found) return PA_ERR_NOENTITY;
    source_ = Source{name, query.index, query.spec, query.channelMap};
    return 0;
}

int PulseEngine::readSource() {
    // Reading the input answers every change reported so far.
    stopSettling();
    const bool waitForSource = !settling_.lastTimedOut;
    settling_.lastTimedOut = false;
    observers_->markInputRead();
    changeReported_ = false;
    source_.reset();
    if (const int error = pulse_->connect()) return error;

    // A source that is missing for a moment (the default just removed and
    // its successor not yet named) comes with one of the server's next
    // events. Not waited for again when a change already waited in vain.
    const auto giveUp = SteadyClock::now() + std::chrono::duration<double>(waitForSource ? kSourceWaitSeconds : 0);
    bool askedAfresh = false;
    for (;;) {
        const std::uint64_t eventsSeen = serverEvents_;
        const int error = lookUpSource();
        if (error != PA_ERR_NOENTITY) return error;
        const double left = std::chrono::duration<double>(giveUp - SteadyClock::now()).count();
        if (left <= 0) {
            // pipewire-pulse keeps a view of the graph for each client. One
            // that connected while the server was still coming up can go on
            // seeing no source at all, while a new client sees the default
            // named. Before giving up, ask once over a new connection.
            if (askedAfresh || !returnedAt_ || !isPlaceholder(lookedFor_)) return error;
            askedAfresh = true;
            closeStream();
            if (const int reconnected = pulse_->reconnect()) return reconnected;
            continue;
        }
        const int waited =
            pulse_->waitUntil([&] { return serverEvents_ != eventsSeen; }, std::min(left, kLookAgainSeconds));
        if (waited != 0 && waited != PA_ERR_TIMEOUT) return waited;
    }
}

std::string PulseEngine::noInputReason(int error) const {
    const std::string libpulseWords = pa_strerror(error);
    if (isNoServer(error)) {
        if (serverLost_) {
            char seconds[16];
            std::snprintf(seconds, sizeof seconds, "%g", kServerReturnSeconds);
            return std::string("the sound server went away and did not come back within ") + seconds + " s (" +
                   libpulseWords + ")";
        }
        return "no sound server answers (" + libpulseWords + ")";
    }
    if (error != PA_ERR_NOENTITY) return libpulseWords;
    if (isPlaceholder(lookedFor_) && returnedAt_ &&
        SteadyClock::now() - *returnedAt_ >= std::chrono::duration<double>(kDefaultNamingSeconds)) {
        char seconds[16];
        std::snprintf(seconds, sizeof seconds, "%g", kDefaultNamingSeconds);
        return std::string("the sound server came back but named no default source within ") + seconds + " s";
    }
    if (isPlaceholder(lookedFor_)) return "the sound server names no default source";
    if (lookedFor_ == chosenByUser_) return "the source \"" + lookedFor_ + "\" the recording was moved to is not there";
    if (lookedFor_ == fromEnvironment_) return "the source \"" + lookedFor_ + "\" that PULSE_SOURCE names is not there";
    return "the default source \"" + lookedFor_ + "\" is not there";
}

AudioFormat PulseEngine::outputFormatForBus(int bus) {
    if (bus != 0) return {};
    PulseLock lock(pulse());
    AudioFormat format;
    if (const int error = readSource()) {
        format.noInputReason = noInputReason(error);
        return format;
    }
    format.sampleRate = source_->spec.rate;
    format.channelCount = source_->spec.channels;
    format.sourceIdentifier = source_->name;
    return format;
}

void PulseEngine::installTap(int bus, std::uint32_t bufferSize, const AudioFormat& format, TapBlock block) {
    if (bus != 0) return;
    PulseLock lock(pulse());
    tapFormat_ = format;
    tap_ = std::make_unique<PulseTap>(bufferSize, format.channelCount, format.sampleRate, std::move(block));
}

void PulseEngine::removeTap(int bus) {
    if (bus != 0) return;
    // The read callback runs under the loop lock: holding it here waits for
    // a delivery in progress, and the next one finds no tap.
    PulseLock lock(pulse());
    tap_.reset();
}

void PulseEngine::prepare() {
    PulseLock lock(pulse());
    pulse_->connect();  // a failure is for start to report
}

std::optional<Error> PulseEngine::start() {
    PulseLock lock(pulse());
    if (stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) return std::nullopt;
    // A server that has just come back (pipewire-pulse within a second of
    // a restart) may refuse a recording while its graph is being built:
    // asked again, it accepts. Bounded like the wait for a source.
    const auto giveUp =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                 std::chrono::duration<double>(kSourceWaitSeconds));
    for (;;) {
        const int error = openStream();
        if (error == 0) return std::nullopt;
        if (!isPassingRefusal(error) || SteadyClock::now() >= giveUp) return pulseError(error);
        pulse_->waitUntil([] { return false; }, kRefusalPauseSeconds);
    }
}

int PulseEngine::openStream() {
    closeStream();  // one the server ended: its source went, or the server
    if (const int error = pulse_->connect()) return error;
    if (!source_) {
        if (const int error = readSource()) return error;
    }

    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, source_->spec.rate, source_->spec.channels};
    std::uint32_t fragmentFrames = kDefaultFragmentFrames;
    if (tap_) {
        spec.rate = tapFormat_.sampleRate > 0 ? std::uint32_t(tapFormat_.sampleRate) : 0;
        spec.channels = std::uint8_t(tapFormat_.channelCount);
    }
    if (!pa_sample_spec_valid(&spec)) return PA_ERR_INVALID;
    // The source's own channel positions avoid any remixing by the server.
    const pa_channel_map* channelMap = spec.channels == source_->spec.channels ? &source_->channelMap : nullptr;

    stream_ = pa_stream_new(pulse_->context(), "dictation", &spec, channelMap);
    if (!stream_) return pulse_->lastError(PA_ERR_INTERNAL);
    pa_stream_set_state_callback(stream_, &PulseEngine::onStreamState, this);
    pa_stream_set_read_callback(stream_, &PulseEngine::onRead, this);
    pa_stream_set_moved_callback(stream_, &PulseEngine::onMoved, this);

    // Fragments of about one tap buffer: low latency at start and stop, and
    // no more wake-ups than the tap needs.
    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_frame_size(&spec) * fragmentFrames);
    // The source is named: the stream stays on the device whose format was
    // read, and a new default source is reported as a change instead.
    if (pa_stream_connect_record(stream_, source_->name.c_str(), &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
        const int error = pulse_->lastError(PA_ERR_INTERNAL);
        closeStream();
        return error;
    }
    pa_stream* stream = stream_;
    int error = pulse_->waitUntil([stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    if (error == 0 && pa_stream_get_state(stream) != PA_STREAM_READY) error = pulse_->lastError(PA_ERR_NOENTITY);
    if (error != 0) {
        closeStream();
        return error;
    }
    streamReady_ = true;
    return 0;
}

void PulseEngine::stop() {
    if (!pulse_) return;
    PulseLock lock(*pulse_);
    closeStream();
    if (tap_) tap_->reset();
}

void PulseEngine::closeStream() {
    if (!stream_) return;
    // Our own disconnect is no change of configuration: silence first.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    streamReady_ = false;
}

ObserverToken PulseEngine::observeConfigurationChanges(std::function<void()> handler) {
    return observers_->add(std::move(handler));
}

void PulseEngine::removeConfigurationObserver(ObserverToken token) { observers_->remove(token); }

void PulseEngine::reportChange() {
    if (changeReported_) return;
    changeReported_ = true;
    observers_->changed();
}

void PulseEngine::onRead(pa_stream* stream, std::size_t, void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // No data with a size is a hole in the recording: nothing to hand on.
        if (data && engine->tap_) engine->tap_->push(data, bytes);
        pa_stream_drop(stream);
    }
}

void PulseEngine::onStreamState(pa_stream* stream, void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    engine->pulse_->signal();
    // A stream that was recording and ends by itself: its source went away
    // or the server dropped it.
    if (engine->streamReady_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        engine->beginSettling(kSourceWaitSeconds);
}

void PulseEngine::onMoved(pa_stream* stream, void* self) {
    const char* target = pa_stream_get_device_name(stream);
    static_cast<PulseEngine*>(self)->onStreamMoved(target ? target : "");
}

void PulseEngine::onStreamMoved(std::string target) {
    pa_context* context = pulse_->context();
    // A name like "@DEFAULT_SOURCE@" is no source the user chose.
    if (!source_ || !context || isPlaceholder(target)) {
        beginSettling(kSourceWaitSeconds);
        return;
    }
    // The server moves a stream by itself when its source goes away; that
    // source is gone by the time the server answers this.
    movedTo_ = std::move(target);
    movedFromStays_ = false;
    auto onInfo = [](pa_context*, const pa_source_info* info, int endOfList, void* self) {
        auto* engine = static_cast<PulseEngine*>(self);
        if (info) engine->movedFromStays_ = true;
        if (!endOfList) return;
        if (engine->movedFromStays_) engine->chosenByUser_ = engine->movedTo_;
        engine->beginSettling(kSourceWaitSeconds);
    };
    if (auto* operation = pa_context_get_source_info_by_index(context, source_->index, onInfo, this))
        pa_operation_unref(operation);
    else
        beginSettling(kSourceWaitSeconds);
}

void PulseEngine::onConnectionLost() {
    serverLost_ = true;
    if (source_) beginSettling(kServerReturnSeconds);
}

void PulseEngine::onConnectionReady() {
    if (serverLost_) {
        returnedAt_ = SteadyClock::now();
        // Back, though perhaps without a default source yet: the change
        // waits for it (beginSettling gives it the time).
        if (settling_.active) beginSettling(0);
    }
    serverLost_ = false;
    checkSettled();
}

void PulseEngine::onDefaultSource(const std::string& name) {
    // For a moment between a removal and the successor: the removal itself
    // is what gets reported.
    if (isPlaceholder(name) || name == defaultSource_) return;
    defaultSource_ = name;
    chosenByUser_.clear();
    if (source_ && wantedSource(name) != source_->name) beginSettling(kSourceWaitSeconds);
}

void PulseEngine::onServerEvent(pa_subscription_event_type_t type, std::uint32_t index) {
    ++serverEvents_;
    pulse_->signal();
    if (settling_.active) {
        checkSettled();
        return;
    }
    if (!source_ || changeReported_) return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    pa_context* context = pulse_->context();
    if (!context) return;

    if (facility == PA_SUBSCRIPTION_EVENT_SERVER && kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
        // Many things change the server (a new default sink, too): compare.
        auto onInfo = [](pa_context*, const pa_server_info* info, void* self) {
            if (info && info->default_source_name)
                static_cast<PulseEngine*>(self)->onDefaultSource(info->default_source_name);
        };
        if (auto* operation = pa_context_get_server_info(context, onInfo, this)) pa_operation_unref(operation);
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SOURCE || index != source_->index) return;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        // A chosen source that went away is no longer a choice.
        if (chosenByUser_ == source_->name) chosenByUser_.clear();
        beginSettling(kSourceWaitSeconds);
        return;
    }
    if (kind == PA_SUBSCRIPTION_EVENT_CHANGE) {
        // Volume and state changes come this way too; only the format counts.
        auto onInfo = [](pa_context*, const pa_source_info* info, int, void* self) {
            auto* engine = static_cast<PulseEngine*>(self);
            if (!info || !engine->source_ || info->index != engine->source_->index) return;
            const auto& known = engine->source_->spec;
            if (info->sample_spec.rate != known.rate || info->sample_spec.channels != known.channels)
                engine->reportChange();
        };
        if (auto* operation = pa_context_get_source_info_by_index(context, index, onInfo, this))
            pa_operation_unref(operation);
    }
}

void PulseEngine::beginSettling(double seconds) {
    if (changeReported_) return;
    auto deadline =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));
    // A server that came back a moment ago may still be naming its default
    // source, or replacing the stand-in it listed at first.
    if (returnedAt_)
        deadline = std::max(deadline, *returnedAt_ + std::chrono::duration_cast<SteadyClock::duration>(
                                                         std::chrono::duration<double>(kDefaultNamingSeconds)));
    if (settling_.active) {
        settling_.deadline = std::max(settling_.deadline, deadline);
        return;
    }
    settling_.active = true;
    settling_.deadline = deadline;
    settling_.nextRetry = kFirstRetry;
    armRetry();
    checkSettled();
}

void PulseEngine::armRetry() {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(pulse_->loop());
    struct timeval when;
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(settling_.nextRetry.count()) * PA_USEC_PER_MSEC);
    if (settling_.timer)
        api->time_restart(settling_.timer, &when);
    else
        settling_.timer = api->time_new(api, &when, &PulseEngine::onRetry, this);
    settling_.nextRetry = std::min(settling_.nextRetry * 2, kLongestRetry);
}

void PulseEngine::onRetry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
    auto* engine = static_cast<PulseEngine*>(self);
    if (!engine->settling_.active) return;
    if (SteadyClock::now() >= engine->settling_.deadline) {
        engine->endSettling(/*timedOut=*/true);
        return;
    }
    engine->armRetry();
    // A lost server: try again. The answer comes through onConnectionReady.
    if (!engine->pulse_->context()) {
        engine->pulse_->startConnecting();
        return;
    }
    // Events can be missed while the server restarts: ask anyway.
    engine->checkSettled();
}

void PulseEngine::checkSettled() {
    if (!settling_.active) return;
    pa_context* context = pulse_->context();
    if (!context) return;
    static constexpr auto onSource = [](pa_context*, const pa_source_info* info, int, void* self) {
        auto* engine = static_cast<PulseEngine*>(self);
        if (info && engine->settling_.active) engine->endSettling(/*timedOut=*/false);
    };
    auto onServer = [](pa_context* context, const pa_server_info* info, void* self) {
        auto* engine = static_cast<PulseEngine*>(self);
        if (!info || !engine->settling_.active) return;
        const std::string name = engine->wantedSource(info->default_source_name ? info->default_source_name : "");
        if (isPlaceholder(name)) return;  // the next event or retry asks again
        if (auto* operation = pa_context_get_source_info_by_name(context, name.c_str(), onSource, self))
            pa_operation_unref(operation);
    };
    if (auto* operation = pa_context_get_server_info(context, onServer, this)) pa_operation_unref(operation);
}

void PulseEngine::endSettling(bool timedOut) {
    stopSettling();
    settling_.lastTimedOut = timedOut;
    reportChange();
}

void PulseEngine::stopSettling() {
    settling_.active = false;
    if (!settling_.timer) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(pulse_->loop());
    api->time_free(settling_.timer);
    settling_.timer = nullptr;
}

void requestPulseCaptureAccess(std::shared_ptr<SpareConnection> spare, std::function<void(bool)> completion) {
    // On a thread of its own: the caller's thread is not held while the
    // server answers.
    std::thread([spare = std::move(spare), completion = std::move(completion)] {
        auto probe = std::make_unique<PulseContext>();
        int error = 0;
        {
            PulseLock lock(*probe);
            error = probe->connect();
        }
        if (error == 0) spare->put(std::move(probe));
        completion(error != PA_ERR_ACCESS);
    }).detach();
}

}  // namespace vantorel::linux_platform
