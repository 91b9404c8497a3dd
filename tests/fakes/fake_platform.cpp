/*
 * Holds posted work and timers until the test pumps them, and records what the code under test
 * asks of speech and audio. Work flows from post and postAfter into runUntilIdle, which advance
 * calls again at each deadline it reaches and raise calls after queuing a handler. Recognition
 * results and audio buffers skip that queue: deliver and pushBuffer call the stored handler
 * directly. An exit status, once recorded, keeps the queue from starting more work.
 */
#include "tests/fakes/fake_platform.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantorel::fakes {

// --- main queue -------------------------------------------------------------

void FakeMainQueue::post(std::function<void()> work) { ready_.push_back(std::move(work)); }

void FakeMainQueue::postAfter(double seconds, std::function<void()> work) {
    double deadline = now_ + seconds;
    // NaN compares false with every time, so such a timer would never come due; it is made due at
    // once instead.
    if (std::isnan(deadline)) deadline = now_;
    timers_.push_back({deadline, nextOrder_++, std::move(work)});
}

void FakeMainQueue::watchSignal(int signalNumber, std::function<void()> handler) {
    signals_[signalNumber] = std::move(handler);
}

bool FakeMainQueue::halted() const { return process_ && process_->exitStatus.has_value(); }

void FakeMainQueue::runUntilIdle() {
    for (;;) {
        if (halted()) return;
        if (!ready_.empty()) {
            // Taken off the queue before the call, because the work may post more or run the queue
            // again from inside.
            auto work = std::move(ready_.front());
            ready_.pop_front();
            work();
            continue;
        }
        auto due = std::find_if(timers_.begin(), timers_.end(),
                                [&](const Timer& t) { return t.deadline <= now_; });
        if (due == timers_.end()) return;
        // Of the due timers, the earliest deadline runs first, ties in order.
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            // With the clock at 10 and deadlines 9, 8 and 8 added in that order, the pick moves
            // from 9 to the first 8 and stays there, as its order is lower.
            if (it->deadline <= now_ &&
                (it->deadline < due->deadline ||
                 (it->deadline == due->deadline && it->order < due->order)))
                due = it;
        }
        // Removed before it runs: work that calls postAfter can reallocate the vector, which would
        // leave the iterator dangling.
        auto work = std::move(due->work);
        timers_.erase(due);
        work();
    }
}

void FakeMainQueue::advance(double seconds) {
    const double target = now_ + seconds;
    runUntilIdle();
    for (;;) {
        // After an exit runUntilIdle returns at once and leaves due timers in place, so without
        // this check the loop would never end.
        if (halted()) return;
        double next = std::numeric_limits<double>::infinity();
        for (const auto& timer : timers_) next = std::min(next, timer.deadline);
        if (!(next <= target)) break;
        // The clock stops at each deadline, so work reads its own due time: advance(5) with a
        // timer at 2 that sets another 2 later runs them at 2 and 4, then ends at 5.
        now_ = std::max(now_, next);
        runUntilIdle();
    }
    now_ = target;
    runUntilIdle();
}

void FakeMainQueue::raise(int signalNumber) {
    auto found = signals_.find(signalNumber);
    if (found == signals_.end()) return;
    auto handler = found->second;
    post(std::move(handler));
    runUntilIdle();
}

// --- process ----------------------------------------------------------------

void FakeProcess::writeStandardError(std::string_view text) { standardError.emplace_back(text); }

void FakeProcess::exit(int status) {
    // The first status stays: exit(0) then exit(1) leaves 0.
    if (!exitStatus) exitStatus = status;
}

// --- speech -----------------------------------------------------------------

void FakeBufferRequest::append(const PcmBuffer& buffer) {
    appendedFrames += buffer.frameLength;
    ++appendedBuffers;
}

// The handler stays in place, so one task can deliver several results, even after cancel, which
// only counts.
void FakeTask::deliver(std::optional<RecognitionResult> result, std::optional<Error> error) {
    handler(std::move(result), std::move(error));
}

bool FakeRecognizer::isAvailable() {
    ++availabilityAsked;
    return script_.available;
}

bool FakeRecognizer::supportsOnDeviceRecognition() {
    ++onDeviceAsked;
    return script_.onDevice;
}

std::shared_ptr<RecognitionTask> FakeRecognizer::recognitionTask(
    std::shared_ptr<AudioBufferRecognitionRequest> request, ResultHandler handler) {
    auto task = std::make_shared<FakeTask>();
    task->bufferRequest = std::move(request);
    task->handler = std::move(handler);
    tasks.push_back(task);
    // The task is already listed, so the hook can reach it through tasks and deliver before the
    // caller holds it.
    if (whenTaskMade) whenTaskMade();
    return task;
}

std::shared_ptr<RecognitionTask> FakeRecognizer::recognitionTask(
    std::shared_ptr<UrlRecognitionRequest> request, ResultHandler handler) {
    auto task = std::make_shared<FakeTask>();
    task->urlRequest = std::move(request);
    task->handler = std::move(handler);
    tasks.push_back(task);
    if (whenTaskMade) whenTaskMade();
    return task;
}

std::shared_ptr<SpeechRecognizer> FakeSpeechService::makeRecognizer(const Locale& locale) {
    localesAsked.push_back(locale.identifier);
    if (!localeSupported) return nullptr;
    // The script is copied here, so later changes to it reach only recognizers made afterwards.
    auto recognizer = std::make_shared<FakeRecognizer>(recognizerScript);
    recognizer->whenTaskMade = whenTaskMade;
    recognizers.push_back(recognizer);
    return recognizer;
}

void FakeSpeechService::requestAuthorization(std::function<void(int)> completion) {
    ++authorizationRequests;
    if (holdAuthorization) {
        pendingAuthorization = std::move(completion);
        return;
    }
    completion(authorizationStatus);
}

std::shared_ptr<AudioBufferRecognitionRequest> FakeSpeechService::makeBufferRequest() {
    auto request = std::make_shared<FakeBufferRequest>();
    bufferRequests.push_back(request);
    return request;
}

std::shared_ptr<FakeTask> FakeSpeechService::lastTask() const {
    for (auto it = recognizers.rbegin(); it != recognizers.rend(); ++it) {
        // Recognizers without tasks are passed over: task lists {A}, {B, C}, {} give C.
        if (!(*it)->tasks.empty()) return (*it)->tasks.back();
    }
    return nullptr;
}

// --- audio ------------------------------------------------------------------

AudioFormat FakeInputNode::outputFormatForBus(int) { return format; }

void FakeInputNode::installTap(int, std::uint32_t bufferSize, const AudioFormat& format,
                               TapBlock block) {
    tap = std::move(block);
    tapBufferSize = bufferSize;
    tapFormat = format;
    ++tapsInstalled;
}

void FakeInputNode::removeTap(int) {
    tap.reset();
    ++tapsRemoved;
}

std::optional<Error> FakeEngine::start() {
    ++startCalls;
    // The error stays set, so each start fails until the test clears it, and running keeps its
    // value.
    if (startError) return startError;
    running = true;
    if (onStart) onStart();
    return std::nullopt;
}

void FakeEngine::stop() {
    ++stopCalls;
    running = false;
}

ObserverToken FakeEngine::observeConfigurationChanges(std::function<void()> handler) {
    auto token = nextToken_++;
    observers[token] = std::move(handler);
    return token;
}

void FakeEngine::removeConfigurationObserver(ObserverToken token) { observers.erase(token); }

void FakeEngine::pushBuffer(std::uint32_t frames, float sample) {
    if (!input.tap) return;
    const std::uint32_t channels = std::max<std::uint32_t>(input.tapFormat.channelCount, 1);
    std::vector<std::vector<float>> data(channels, std::vector<float>(frames, sample));
    std::vector<const float*> pointers;
    for (auto& channel : data) pointers.push_back(channel.data());
    (*input.tap)(PcmBuffer{pointers.data(), channels, frames, input.tapFormat.sampleRate});
}

void FakeEngine::fireConfigurationChange() {
    // Looked up when the work runs: a registration removed in between is not
    // called, as the real engine promises.
    for (const auto& entry : observers) {
        // The work keeps a bare pointer to the engine, which must still exist when the queue runs
        // it.
        queue_.post([this, token = entry.first] {
            auto found = observers.find(token);
            if (found != observers.end()) found->second();
        });
    }
}

std::unique_ptr<AudioEngine> FakeAudioService::makeEngine() {
    auto engine = std::make_unique<FakeEngine>(queue_);
    // Only a view: the pointer is good while the caller keeps the engine alive.
    engines.push_back(engine.get());
    return engine;
}

void FakeAudioService::requestCaptureAccess(std::function<void(bool)> completion) {
    ++captureAccessRequests;
    if (holdCaptureAccess) {
        pendingCaptureAccess = std::move(completion);
        return;
    }
    completion(captureGranted);
}

}  // namespace vantorel::fakes
