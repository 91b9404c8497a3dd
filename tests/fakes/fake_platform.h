// A deterministic platform for tests: a manual main queue with virtual time,
// a scripted recognizer and engine, permissions the test decides, and a
// process whose exit is only recorded. Everything runs on the test's thread.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantorel::fakes {

class FakeProcess;

// Virtual time starts at `kEpoch` seconds so that wall-clock readings look
// like real ones (a new level meter's lastEmit of 0 lies far in the past).
class FakeMainQueue final : public MainQueue, public Clock {
public:
    static constexpr double kEpoch = 1'000'000.0;

    explicit FakeMainQueue(FakeProcess* process = nullptr) : process_(process) {}

    void post(std::function<void()> work) override;
    void postAfter(double seconds, std::function<void()> work) override;
    void watchSignal(int signalNumber, std::function<void()> handler) override;
    void runForever() override { runUntilIdle(); }
    double now() override { return now_; }

    // Runs queued work that is due, including work queued meanwhile, until
    // nothing due is left. Stops for good once the process has exited.
    void runUntilIdle();

    // Moves virtual time forward by `seconds`, running what comes due in
    // deadline order.
    void advance(double seconds);

    // Runs the handler installed for `signalNumber` as a delivery would.
    void raise(int signalNumber);

    bool hasSignalHandler(int signalNumber) const { return signals_.count(signalNumber) != 0; }
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    bool halted() const;

    struct Timer {
        double deadline;
        std::uint64_t order;
        std::function<void()> work;
    };
    FakeProcess* process_;
    double now_ = kEpoch;
    std::uint64_t nextOrder_ = 0;
    std::deque<std::function<void()>> ready_;
    std::vector<Timer> timers_;
    std::map<int, std::function<void()>> signals_;
};

class FakeProcess final : public Process {
public:
    void writeStandardError(std::string_view text) override;
    void exit(int status) override;

    std::optional<int> exitStatus;
    std::vector<std::string> standardError;  // one entry per write
};

// ---------------------------------------------------------------------------
// Speech

class FakeBufferRequest final : public AudioBufferRecognitionRequest {
public:
    void append(const PcmBuffer& buffer) override;
    void endAudio() override {
        ++endAudioCalls;
        if (whenAudioEnds) whenAudioEnds();
    }

    std::uint64_t appendedFrames = 0;
    int appendedBuffers = 0;
    int endAudioCalls = 0;
    std::function<void()> whenAudioEnds;  // runs inside every endAudio
};

class FakeTask final : public RecognitionTask {
public:
    void cancel() override { ++cancelCalls; }
    bool finish() override {
        ++finishCalls;
        return finishLeavesInputUnheard;
    }

    // Calls the task's result handler as the recognizer thread would.
    void deliver(std::optional<RecognitionResult> result, std::optional<Error> error = {});

    std::shared_ptr<AudioBufferRecognitionRequest> bufferRequest;  // microphone tasks
    std::shared_ptr<UrlRecognitionRequest> urlRequest;             // file tasks
    ResultHandler handler;
    int cancelCalls = 0;
    int finishCalls = 0;
    bool finishLeavesInputUnheard = true;  // what finish answers
};

struct FakeRecognizerScript {
    bool available = true;
    bool onDevice = true;
};

class FakeRecognizer final : public SpeechRecognizer {
public:
    explicit FakeRecognizer(FakeRecognizerScript script) : script_(script) {}

    bool isAvailable() override;
    bool supportsOnDeviceRecognition() override;
    std::shared_ptr<RecognitionTask> recognitionTask(
        std::shared_ptr<AudioBufferRecognitionRequest> request, ResultHandler handler) override;
    std::shared_ptr<RecognitionTask> recognitionTask(
        std::shared_ptr<UrlRecognitionRequest> request, ResultHandler handler) override;

    int availabilityAsked = 0;
    int onDeviceAsked = 0;
    std::vector<std::shared_ptr<FakeTask>> tasks;
    // Runs each time a task has been made, before it is handed back.
    std::function<void()> whenTaskMade;

private:
    FakeRecognizerScript script_;
};

class FakeSpeechService final : public SpeechService {
public:
    std::shared_ptr<SpeechRecognizer> makeRecognizer(const Locale& locale) override;
    void requestAuthorization(std::function<void(int)> completion) override;
    std::shared_ptr<AudioBufferRecognitionRequest> makeBufferRequest() override;

    // The script: whether a recognizer exists for the locale, and how it answers.
    bool localeSupported = true;
    FakeRecognizerScript recognizerScript;
    std::function<void()> whenTaskMade;  // handed to every new recognizer

    // Authorization: answered at once with `authorizationStatus` unless
    // `holdAuthorization` is set; then the test answers through
    // `pendingAuthorization`.
    int authorizationStatus = static_cast<int>(SpeechAuthorizationStatus::authorized);
    bool holdAuthorization = false;
    std::function<void(int)> pendingAuthorization;

    // What happened.
    std::vector<std::string> localesAsked;
    std::vector<std::shared_ptr<FakeRecognizer>> recognizers;
    std::vector<std::shared_ptr<FakeBufferRequest>> bufferRequests;
    int authorizationRequests = 0;

    // The most recent recognizer's most recent task, or null.
    std::shared_ptr<FakeTask> lastTask() const;
};

// ---------------------------------------------------------------------------
// Audio

class FakeEngine;

class FakeInputNode final : public InputNode {
public:
    AudioFormat outputFormatForBus(int bus) override;
    void installTap(int bus, std::uint32_t bufferSize, const AudioFormat& format,
                    TapBlock block) override;
    void removeTap(int bus) override;

    AudioFormat format{48000, 1, "fake-microphone", ""};
    std::optional<TapBlock> tap;
    std::uint32_t tapBufferSize = 0;
    AudioFormat tapFormat;
    int tapsInstalled = 0;
    int tapsRemoved = 0;
};

class FakeEngine final : public AudioEngine {
public:
    explicit FakeEngine(MainQueue& queue) : queue_(queue) {}

    InputNode& inputNode() override { return input; }
    void prepare() override { ++prepareCalls; }
    std::optional<Error> start() override;
    void stop() override;
    ObserverToken observeConfigurationChanges(std::function<void()> handler) override;
    void removeConfigurationObserver(ObserverToken token) override;

    // Pushes one buffer of `frames` frames, every channel filled with
    // `sample`, through the installed tap (if any) on the calling thread.
    void pushBuffer(std::uint32_t frames, float sample);

    // Queues every registered observer's handler on the main queue.
    void fireConfigurationChange();

    FakeInputNode input;
    std::optional<Error> startError;  // the next starts fail with this
    // Runs inside every successful start, as a capture thread that delivers
    // its first buffers at once.
    std::function<void()> onStart;
    bool running = false;
    int prepareCalls = 0;
    int startCalls = 0;
    int stopCalls = 0;
    std::map<ObserverToken, std::function<void()>> observers;

private:
    MainQueue& queue_;
    ObserverToken nextToken_ = 1;
};

class FakeAudioService final : public AudioService {
public:
    explicit FakeAudioService(MainQueue& queue) : queue_(queue) {}

    std::unique_ptr<AudioEngine> makeEngine() override;
    void requestCaptureAccess(std::function<void(bool)> completion) override;

    bool captureGranted = true;
    bool holdCaptureAccess = false;
    std::function<void(bool)> pendingCaptureAccess;
    int captureAccessRequests = 0;

    std::vector<FakeEngine*> engines;  // owned by whoever asked for them

private:
    MainQueue& queue_;
};

// All of it together, wired the way main wires the Linux platform.
struct FakePlatform {
    FakeProcess process;
    FakeMainQueue queue{&process};
    FakeSpeechService speech;
    FakeAudioService audio{queue};
    Platform platform{queue, queue, process, speech, audio};
};

}  // namespace vantorel::fakes
