#include "platform/linux/capture/pulse_context.h"

#include <cstdlib>

namespace vantorel::linux_platform {
namespace {

struct Deadline {
    PulseContext* pulse;
    bool passed = false;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* deadline = static_cast<Deadline*>(userdata);
    deadline->passed = true;
    deadline->pulse->signal();
}

}  // namespace

PulseContext::PulseContext(PulseListener* listener) : listener_(listener) {
    loop_ = pa_threaded_mainloop_new();
    // Without a loop nothing of the sound server can work; failing to make
    // one means memory is gone, which the process does not survive anyway.
    if (!loop_) std::abort();
    // Named before it starts: naming a running loop renames the calling
    // thread instead (for the engine, the main thread and so the process)
    // and frees the old name while the new thread may still be reading it.
    pa_threaded_mainloop_set_name(loop_, "pulse-capture");
    if (pa_threaded_mainloop_start(loop_) < 0) std::abort();
}

PulseContext::~PulseContext() {
    lock();
    release();
    unlock();
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseContext::lock() { pa_threaded_mainloop_lock(loop_); }
void PulseContext::unlock() { pa_threaded_mainloop_unlock(loop_); }
bool PulseContext::onPulseThread() const { return pa_threaded_mainloop_in_thread(loop_); }
void PulseContext::signal() { pa_threaded_mainloop_signal(loop_, 0); }

void PulseContext::release() {
    if (!context_) return;
    // Our own disconnect is not a lost connection: silence the callbacks first.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
    ready_ = false;
}

int PulseContext::lastError(int fallback) const {
    if (!context_) return fallback;
    const int error = pa_context_errno(context_);
    return error != PA_OK ? error : fallback;
}

int PulseContext::connect() {
    if (context_ && ready_) return 0;
    if (!connecting()) {
        if (const int error = startConnecting()) return error;
    }
    const int error = waitUntil([this] { return ready_; });
    if (error != 0) {
        release();
        return error;
    }
    return 0;
}

int PulseContext::reconnect() {
    release();
    return connect();
}

bool PulseContext::connecting() const {
    if (!context_ || ready_) return false;
    const auto state = pa_context_get_state(context_);
    return PA_CONTEXT_IS_GOOD(state);
}

int PulseContext::startConnecting() {
    if ((context_ && ready_) || connecting()) return 0;
    release();

    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "vantorel-dictation");
    if (!context_) return PA_ERR_INTERNAL;
    pa_context_set_state_callback(context_, &PulseContext::onStateChanged, this);
    // No autospawn: a dictation must not start a sound server of its own, and
    // the answer "no server" must come at once.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        const int error = lastError(PA_ERR_CONNECTIONREFUSED);
        release();
        return error;
    }
    return 0;
}

void PulseContext::subscribe() {
    pa_context_set_subscribe_callback(context_, &PulseContext::onSubscription, this);
    if (auto* operation = pa_context_subscribe(
            context_, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
            nullptr, nullptr))
        pa_operation_unref(operation);
}

int PulseContext::waitUntil(const std::function<bool()>& done, double seconds) {
    if (!context_) return PA_ERR_CONNECTIONTERMINATED;
    Deadline deadline{this};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    struct timeval when;
    pa_timeval_add(pa_gettimeofday(&when), pa_usec_t(seconds * PA_USEC_PER_SEC));
    pa_time_event* timer = api->time_new(api, &when, onDeadline, &deadline);

    int error = 0;
    for (;;) {
        if (done()) break;
        const auto state = pa_context_get_state(context_);
        if (!PA_CONTEXT_IS_GOOD(state)) {
            error = lastError(PA_ERR_CONNECTIONTERMINATED);
            break;
        }
        if (deadline.passed) {
            error = PA_ERR_TIMEOUT;
            break;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    api->time_free(timer);
    return error;
}

int PulseContext::waitFor(pa_operation* operation) {
    if (!operation) return lastError(PA_ERR_INTERNAL);
    int error =
        waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
    // Cancelled: the context went away under the operation.
    if (error == 0 && pa_operation_get_state(operation) != PA_OPERATION_DONE)
        error = lastError(PA_ERR_KILLED);
    pa_operation_unref(operation);
    return error;
}

void PulseContext::onStateChanged(pa_context* context, void* self) {
    auto* pulse = static_cast<PulseContext*>(self);
    const auto state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY && !pulse->ready_) {
        pulse->ready_ = true;
        pulse->subscribe();
        if (pulse->listener_) pulse->listener_->onConnectionReady();
    } else if (!PA_CONTEXT_IS_GOOD(state) && pulse->ready_) {
        pulse->ready_ = false;
        if (pulse->listener_) pulse->listener_->onConnectionLost();
    }
    pulse->signal();
}

void PulseContext::onSubscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                                  void* self) {
    auto* pulse = static_cast<PulseContext*>(self);
    if (pulse->listener_) pulse->listener_->onServerEvent(type, index);
}

}  // namespace vantorel::linux_platform
