// The product's start-up wiring (real main queue, signals, standard-input
// reader, session) over a speech and audio pair that answer from threads of
// their own, as the real ones do, but with fixed words. A test executable
// only: the stop-control tests run it as a host runs the product.
//
// Its scripted behaviour:
// - capture: every engine start pushes 20 buffers of 1024 frames (all samples
//   0.1) from a capture thread, which stop() joins;
// - a live task says "hello" (not final) once audio has come, and "hello
//   world" (final) once its audio has ended;
// - a file task says "hello world" (final) when it is told to finish, or
//   "hello" then "hello world" (final) at SIGUSR1, as at the end of the file;
// - SIGUSR2 is a change of the audio input configuration.
#include <csignal>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "front/options.h"
#include "front/startup.h"
#include "platform/linux/loop/asio_main_queue.h"

using namespace vantorel;

namespace {

RecognitionResult said(const std::string& text, bool isFinal) {
    RecognitionResult result;
    result.isFinal = isFinal;
    result.bestTranscription.formattedString = text;
    return result;
}

// What a request and its task share, across the capture, main and worker
// threads.
struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    int buffers = 0;
    bool audioEnded = false;  // endAudio, finish, or the end of the file
    bool endOfFile = false;
    bool cancelled = false;

    template <class Change>
    void update(Change change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }
};

class HostBufferRequest final : public AudioBufferRecognitionRequest {
public:
    void append(const PcmBuffer&) override { progress->update([&] { ++progress->buffers; }); }
    void endAudio() override { progress->update([&] { progress->audioEnded = true; }); }
    const std::shared_ptr<Progress> progress = std::make_shared<Progress>();
};

class HostTask final : public RecognitionTask {
public:
    explicit HostTask(std::shared_ptr<Progress> progress) : progress_(std::move(progress)) {}
    void cancel() override { progress_->update([&] { progress_->cancelled = true; }); }
    bool finish() override {
        bool leftUnheard = false;
        progress_->update([&] {
            leftUnheard = !progress_->endOfFile;
            progress_->audioEnded = true;
        });
        return leftUnheard;
    }
    void reachEndOfFile() {
        progress_->update([&] { progress_->endOfFile = progress_->audioEnded = true; });
    }

private:
    std::shared_ptr<Progress> progress_;
};

// The worker of one task: waits for what the script reacts to and answers
// from its own thread.
void runTask(std::shared_ptr<Progress> progress, ResultHandler handler, bool live) {
    std::thread([progress, handler, live] {
        std::unique_lock lock(progress->mutex);
        if (live) {
            progress->changed.wait(lock, [&] {
                return progress->buffers > 0 || progress->audioEnded || progress->cancelled;
            });
            if (progress->cancelled) return;
            if (!progress->audioEnded) {
                lock.unlock();
                handler(said("hello", false), std::nullopt);
                lock.lock();
            }
        }
        progress->changed.wait(lock, [&] { return progress->audioEnded || progress->cancelled; });
        if (progress->cancelled) return;
        const bool endOfFile = progress->endOfFile;
        lock.unlock();
        if (endOfFile) handler(said("hello", false), std::nullopt);
        handler(said("hello world", true), std::nullopt);
    }).detach();
}

class HostRecognizer final : public SpeechRecognizer {
public:
    bool isAvailable() override { return true; }
    bool supportsOnDeviceRecognition() override { return true; }

    std::shared_ptr<RecognitionTask> recognitionTask(
        std::shared_ptr<AudioBufferRecognitionRequest> request, ResultHandler handler) override {
        auto progress = std::static_pointer_cast<HostBufferRequest>(request)->progress;
        runTask(progress, std::move(handler), true);
        return std::make_shared<HostTask>(progress);
    }

    std::shared_ptr<RecognitionTask> recognitionTask(std::shared_ptr<UrlRecognitionRequest>,
                                                     ResultHandler handler) override {
        auto progress = std::make_shared<Progress>();
        runTask(progress, std::move(handler), false);
        auto task = std::make_shared<HostTask>(progress);
        fileTask = task;
        return task;
    }

    std::weak_ptr<HostTask> fileTask;  // main thread
};

class HostSpeech final : public SpeechService {
public:
    std::shared_ptr<SpeechRecognizer> makeRecognizer(const Locale&) override {
        auto recognizer = std::make_shared<HostRecognizer>();
        recognizers.push_back(recognizer);
        return recognizer;
    }
    void requestAuthorization(std::function<void(int)> completion) override {
        std::thread([completion] {
            completion(static_cast<int>(SpeechAuthorizationStatus::authorized));
        }).detach();
    }
    std::shared_ptr<AudioBufferRecognitionRequest> makeBufferRequest() override {
        return std::make_shared<HostBufferRequest>();
    }

    // Main thread.
    void reachEndOfFile() {
        for (auto& recognizer : recognizers) {
            if (auto task = recognizer->fileTask.lock()) task->reachEndOfFile();
        }
    }

private:
    std::vector<std::shared_ptr<HostRecognizer>> recognizers;
};

class HostInputNode final : public InputNode {
public:
    AudioFormat outputFormatForBus(int) override { return {48000, 1, "host-microphone", ""}; }
    void installTap(int, std::uint32_t, const AudioFormat&, TapBlock block) override {
        std::lock_guard lock(mutex);
        tap = std::move(block);
    }
    void removeTap(int) override {
        // Waits for a block call in progress: none follows the return.
        std::lock_guard lock(mutex);
        tap = nullptr;
    }
    void deliver(const PcmBuffer& buffer) {
        std::lock_guard lock(mutex);
        if (tap) tap(buffer);
    }

private:
    std::mutex mutex;
    TapBlock tap;
};

class HostEngine final : public AudioEngine {
public:
    explicit HostEngine(MainQueue& queue) : queue_(queue) {}
    ~HostEngine() override { stop(); }

    InputNode& inputNode() override { return input_; }
    void prepare() override {}
    std::optional<Error> start() override {
        stop();
        capture_ = std::thread([this] {
            std::vector<float> samples(1024, 0.1f);
            const float* channels[] = {samples.data()};
            for (int i = 0; i < 20; ++i) input_.deliver(PcmBuffer{channels, 1, 1024, 48000});
        });
        return std::nullopt;
    }
    void stop() override {
        if (capture_.joinable()) capture_.join();
    }
    ObserverToken observeConfigurationChanges(std::function<void()> handler) override {
        observers_[nextToken_] = std::move(handler);
        return nextToken_++;
    }
    void removeConfigurationObserver(ObserverToken token) override { observers_.erase(token); }

    // Main thread: reports a change to every observer through the main queue.
    void changeConfiguration() {
        for (const auto& entry : observers_) {
            queue_.post([this, token = entry.first] {
                auto found = observers_.find(token);
                if (found != observers_.end()) found->second();
            });
        }
    }

private:
    MainQueue& queue_;
    HostInputNode input_;
    std::thread capture_;
    std::map<ObserverToken, std::function<void()>> observers_;
    ObserverToken nextToken_ = 1;
};

class HostAudio final : public AudioService {
public:
    explicit HostAudio(MainQueue& queue) : queue_(queue) {}
    std::unique_ptr<AudioEngine> makeEngine() override {
        auto engine = std::make_unique<HostEngine>(queue_);
        engines.push_back(engine.get());
        return engine;
    }
    void requestCaptureAccess(std::function<void(bool)> completion) override {
        std::thread([completion] { completion(true); }).detach();
    }

    std::vector<HostEngine*> engines;  // main thread

private:
    MainQueue& queue_;
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    const Arguments arguments(argv + 1, argv + argc);
    linux_platform::AsioMainQueue mainQueue;
    linux_platform::SystemClock clock;
    linux_platform::StandardProcess process;
    HostSpeech speech;
    HostAudio audio(mainQueue);
    mainQueue.watchSignal(SIGUSR1, [&] { speech.reachEndOfFile(); });
    mainQueue.watchSignal(SIGUSR2, [&] {
        for (auto* engine : audio.engines) engine->changeConfiguration();
    });
    Platform platform{mainQueue, clock, process, speech, audio};
    serveDictation(platform, arguments);
}
