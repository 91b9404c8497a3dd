// The boundary between the dictation logic and the operating system.
//
// The session and the front end see the machine only through the abstract
// services and plain data types declared here. Linux implementations live in
// platform/linux/, deterministic fakes in tests/fakes/.
//
// Threads: unless a comment says otherwise, a service is called on the main
// thread (the thread that runs the MainQueue). Callbacks say where they run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// ---------------------------------------------------------------------------
// Errors

// An error reported by a platform service. Errors raised by the program itself
// use the domain "vantorel-dictation".
struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
};

// ---------------------------------------------------------------------------
// Main queue, clock, process

// Work queued here runs one piece at a time on the main thread, in the order
// in which it was queued. Delayed work runs once its deadline has passed.
class MainQueue {
public:
    virtual ~MainQueue() = default;

    // Any thread.
    virtual void post(std::function<void()> work) = 0;

    // Any thread. Runs `work` once, no earlier than `seconds` from now. A delay
    // too large for the clock (infinity, 1e308) is clamped, never overflowed:
    // such work simply never comes due during a run.
    virtual void postAfter(double seconds, std::function<void()> work) = 0;

    // Main thread, before runForever. From now on the signal no longer has its
    // default action; every delivery runs `handler` on the main queue.
    virtual void watchSignal(int signalNumber, std::function<void()> handler) = 0;

    // Main thread. Serves the queue; the real queue never returns.
    virtual void runForever() = 0;
};

// Wall-clock time in seconds (double precision). Safe on any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual double now() = 0;
};

class Process {
public:
    virtual ~Process() = default;

    // Writes one diagnostic line (the text, as given) to standard error at
    // once, unbuffered. Main thread.
    virtual void writeStandardError(std::string_view text) = 0;

    // Ends the process with `status` at once, while other threads may still
    // run. It waits for no output: a caller whose last event must reach the
    // host flushes the event writer first. The real one never returns; a fake
    // records the status and returns.
    virtual void exit(int status) = 0;
};

// ---------------------------------------------------------------------------
// Audio

struct AudioFormat {
    double sampleRate = 0;  // not above 0: no usable input
    std::uint32_t channelCount = 0;
    // The input device as the sound system names it, the same from run to
    // run; empty when it has no name. Text from outside the program: never a
    // file name as it stands.
    std::string sourceIdentifier;
    // When there is no usable input (the sample rate is not above 0): why,
    // for a person, such as the name of a source asked for that is not
    // there; empty when not known. May hold text from outside the program.
    std::string noInputReason;
};

// One captured buffer, valid only during the tap call that receives it.
struct PcmBuffer {
    // One pointer per channel to `frameLength` 32-bit float samples; null when
    // the buffer holds no float data.
    const float* const* floatChannelData = nullptr;
    std::uint32_t channelCount = 0;
    std::uint32_t frameLength = 0;
    // Frames per second of the samples; a recognition request needs it above
    // 0 to convert the audio to the recognizer's rate.
    double sampleRate = 0;
};

// Runs on the audio engine's capture thread for every buffer. Must return
// quickly: no blocking, no waiting on other subsystems.
using TapBlock = std::function<void(const PcmBuffer&)>;

class InputNode {
public:
    virtual ~InputNode() = default;

    // The capture format of `bus`.
    virtual AudioFormat outputFormatForBus(int bus) = 0;

    // Installs a tap that receives buffers of `bufferSize` frames in `format`.
    virtual void installTap(int bus, std::uint32_t bufferSize, const AudioFormat& format,
                            TapBlock block) = 0;

    // Once this returns, the tap block is not called again.
    virtual void removeTap(int bus) = 0;
};

using ObserverToken = std::uint64_t;

class AudioEngine {
public:
    virtual ~AudioEngine() = default;

    virtual InputNode& inputNode() = 0;
    virtual void prepare() = 0;

    // Starts capture. None when capture runs, else the sound system's error.
    virtual std::optional<Error> start() = 0;

    virtual void stop() = 0;

    // `handler` runs on the main queue after every change of this engine's
    // input configuration (device, format, server), until the registration is
    // removed. Its arguments carry nothing: the change itself is not described.
    virtual ObserverToken observeConfigurationChanges(std::function<void()> handler) = 0;

    // Once this returns, the handler of `token` is not called again.
    virtual void removeConfigurationObserver(ObserverToken token) = 0;
};

class AudioService {
public:
    virtual ~AudioService() = default;

    // A new engine. Making it starts nothing and may defer loading the sound
    // stack until the engine is first used.
    virtual std::unique_ptr<AudioEngine> makeEngine() = 0;

    // Asks for capture access. `completion` runs once, on any thread; true
    // means granted.
    virtual void requestCaptureAccess(std::function<void(bool)> completion) = 0;
};

// ---------------------------------------------------------------------------
// Speech

struct Locale {
    std::string identifier;
};

struct TranscriptionSegment {
    std::string substring;
    double duration = 0;  // seconds; 0 while the words are still provisional
};

struct Transcription {
    std::string formattedString;
    std::vector<TranscriptionSegment> segments;
};

struct RecognitionResult {
    bool isFinal = false;
    Transcription bestTranscription;
};

// A result whose words carry real durations is an ended utterance; a
// hypothesis still growing has none.
inline bool hasWordDurations(const RecognitionResult& result) {
    for (const auto& segment : result.bestTranscription.segments) {
        if (segment.duration > 0.0) return true;
    }
    return false;
}

// The three flags of a request are set on the main thread before the task
// that uses the request is made.
class RecognitionRequest {
public:
    virtual ~RecognitionRequest() = default;

    void setRequiresOnDeviceRecognition(bool value) { requiresOnDevice_ = value; }
    void setShouldReportPartialResults(bool value) { reportsPartials_ = value; }
    void setAddsPunctuation(bool value) { addsPunctuation_ = value; }

    bool requiresOnDeviceRecognition() const { return requiresOnDevice_; }
    bool shouldReportPartialResults() const { return reportsPartials_; }
    bool addsPunctuation() const { return addsPunctuation_; }

private:
    bool requiresOnDevice_ = false;
    bool reportsPartials_ = true;
    bool addsPunctuation_ = false;
};

// A request fed with captured audio.
class AudioBufferRecognitionRequest : public RecognitionRequest {
public:
    // The input the audio comes from (AudioFormat::sourceIdentifier), set on
    // the main thread before the task is made; empty when unknown. A
    // recognizer may keep what it learns about that input for the next run.
    void setSourceIdentifier(std::string value) { sourceIdentifier_ = std::move(value); }
    const std::string& sourceIdentifier() const { return sourceIdentifier_; }

    // Audio thread. Copies the buffer; never blocks on the recognizer.
    virtual void append(const PcmBuffer& buffer) = 0;

    // Any thread. No more audio; the task then delivers its last result or
    // an error.
    virtual void endAudio() = 0;

private:
    std::string sourceIdentifier_;
};

// A request over a whole audio file.
class UrlRecognitionRequest : public RecognitionRequest {
public:
    explicit UrlRecognitionRequest(std::filesystem::path url) : url_(std::move(url)) {}
    const std::filesystem::path& url() const { return url_; }

private:
    std::filesystem::path url_;
};

// Called repeatedly, on a recognizer thread, until the task ends. Either
// argument may be absent, or both: an error beside a result is a warning
// about the input the result came from (a file cut short), and the result
// stands.
using ResultHandler =
    std::function<void(std::optional<RecognitionResult>, std::optional<Error>)>;

class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;

    // Stops the task at once; anything it still delivers is to be ignored.
    virtual void cancel() = 0;

    // Stops taking input and delivers the result for what was processed.
    // True when input was left that will not be heard (a file not read to
    // its end yet); false when everything the input held is heard anyway.
    virtual bool finish() = 0;
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // Usable now.
    virtual bool isAvailable() = 0;

    // Can recognize on the device alone.
    virtual bool supportsOnDeviceRecognition() = 0;
    // When it is not available: why, for a person (a model file that is
    // missing or damaged, named), if it can say.
    virtual std::optional<Error> unavailableReason() { return std::nullopt; }

    // The task comes back at once; `handler` then runs on a recognizer thread.
    virtual std::shared_ptr<RecognitionTask> recognitionTask(
        std::shared_ptr<AudioBufferRecognitionRequest> request, ResultHandler handler) = 0;
    virtual std::shared_ptr<RecognitionTask> recognitionTask(
        std::shared_ptr<UrlRecognitionRequest> request, ResultHandler handler) = 0;
};

// Raw values of the speech authorization answer.
enum class SpeechAuthorizationStatus : int {
    notDetermined = 0,
    denied = 1,
    restricted = 2,
    authorized = 3,
};

class SpeechService {
public:
    virtual ~SpeechService() = default;

    // A new recognizer for `locale`, or none when the locale is not supported.
    virtual std::shared_ptr<SpeechRecognizer> makeRecognizer(const Locale& locale) = 0;

    // `completion` runs once, on any thread, with the raw status.
    virtual void requestAuthorization(std::function<void(int rawStatus)> completion) = 0;

    // A new, empty live-audio request.
    virtual std::shared_ptr<AudioBufferRecognitionRequest> makeBufferRequest() = 0;
};

// ---------------------------------------------------------------------------
// Everything at once, as main hands it to the session.

struct Platform {
    MainQueue& mainQueue;
    Clock& clock;
    Process& process;
    SpeechService& speech;
    AudioService& audio;
};

}  // namespace vantorel
