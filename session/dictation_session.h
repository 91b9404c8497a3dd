// The one dictation of a run: finds the recognizer, asks for the permissions,
// listens to the microphone or transcribes a file, assembles the transcript,
// replaces recognition tasks that end or are disturbed, honours stop requests
// and the time limit, and ends the process with exactly one closing event.
//
// Threads: every member runs on the main queue, except where a comment says
// otherwise. No lock guards the fields: confinement to the main queue does.
// Callbacks from other threads (permission answers, recognition results) only
// hand their data over to the main queue.
//
// Ownership: held by a shared_ptr for the whole run. Every callback that
// refers to the session holds it strongly, except the configuration-change
// observer, which holds it weakly. The destructor only releases the fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace vantorel {

// Limits on restarts, so that a recognizer that keeps ending at once or an
// input that keeps changing ends the session instead of looping.
struct RestartPolicy {
    // Rebuilds after input configuration changes since the last handled result.
    std::int64_t restarts = 0;
    // Consecutive microphone tasks that ended less than 2 s after their start.
    std::int64_t quickEnds = 0;
};

class DictationSession final : public std::enable_shared_from_this<DictationSession> {
public:
    // Makes the audio engine and nothing else. `inputFile` none is microphone
    // mode. `maxSeconds` is the time limit counted from "ready" (> 0).
    DictationSession(Platform& platform, std::optional<std::filesystem::path> inputFile,
                     double maxSeconds);

    DictationSession(const DictationSession&) = delete;
    DictationSession& operator=(const DictationSession&) = delete;

    // Constant; may be read on any thread (the standard-input reader does).
    const std::optional<std::filesystem::path> inputFile;
    const double maxSeconds;

    // Once, at start-up.
    void start();

    // Stops capture, lets the recognizer deliver its last words and ends the
    // session with "stopped", at the latest 3 s later. Once a stop has been
    // requested or the session has ended, does nothing.
    void requestStop();

    // Unregisters the configuration observer and, if a tap is installed,
    // removes it and stops the engine. Touches neither task nor request.
    void stopCapture();

    // Cancels the current recognition task, if any, and forgets it.
    void cancelTask();

    // Any thread: the entry point of every recognition callback. Hands the
    // callback to the main queue, where it is dropped once the session has
    // ended or when `generation` is no longer the current one. An error
    // beside a result is a warning, written to standard error.
    void handleResult(std::optional<RecognitionResult> result, std::optional<Error> error,
                      std::int64_t generation);

    // A non-final result with a segment whose duration is above 0: the
    // recognizer will not revise its text any more.
    static bool isFinalizedChunk(const RecognitionResult& result);

    // The two texts with one space between them; an empty side adds nothing.
    // Nothing is trimmed.
    static std::string join(const std::string& left, const std::string& right);

private:
    // lifecycle.cpp
    void requestInputAccess(std::function<void()> then);
    void begin(std::shared_ptr<SpeechRecognizer> recognizer);
    void fail(const std::string& code);
    void finish(const std::string& reason);
    void end(const std::string& key, const std::string& type, const std::string& value,
             int status);

    // microphone.cpp
    std::optional<Error> startMicRecognition(const std::shared_ptr<SpeechRecognizer>& recognizer);
    void observeInputChanges();
    // Retires the pipeline, the text kept, and starts a new one: none when
    // it started, else the error that kept it from starting.
    std::optional<Error> rebuildRecognition(const std::shared_ptr<SpeechRecognizer>& recognizer);
    void inputConfigurationChanged();
    ResultHandler resultHandlerFor(std::int64_t tag);

    // transcript.cpp
    void handle(const RecognitionResult& result);

    // restarts.cpp
    void handle(const Error& error);
    bool recognizerEndedOnItsOwn();

    // stop.cpp
    void scheduleMaxDuration();
    // The limit is up: a stop, said on standard error for a file whose end
    // it kept from being heard, since its host did not ask for it.
    void timeLimitReached();
    // The grace time after a stop is up: the end, with what was heard.
    void graceRanOut();

    // file.cpp
    void startFileRecognition(const std::shared_ptr<SpeechRecognizer>& recognizer,
                              const std::filesystem::path& url);

    // diagnostics.cpp
    // Writes `line` (without its line end), then `error` in plain words, each
    // as a line of its own on standard error.
    void writeDiagnostic(const std::string& line, const Error& error);
    // "start failed: DOMAIN CODE" and its plain words: capture could not
    // start, at the start of the run or when rebuilt after a change.
    void writeStartFailure(const Error& error);
    // A problem that does not end the dictation, in plain words on a line
    // of its own.
    void writeWarning(const Error& error);
    // File mode: the time limit ended the file before its end.
    void writeTimeLimitWarning();

    Platform& platform;

    const std::unique_ptr<AudioEngine> engine;
    std::shared_ptr<RecognitionTask> task;
    std::shared_ptr<AudioBufferRecognitionRequest> bufferRequest;
    bool stopRequested = false;
    // File mode: the stop left part of the file unheard (the task's answer).
    bool fileLeftUnheard = false;
    bool stoppedByTimeLimit = false;
    bool finished = false;
    bool tapInstalled = false;
    std::optional<ObserverToken> configObserver;
    std::shared_ptr<SpeechRecognizer> recognizer;
    std::int64_t generation = 0;
    std::string committed;
    std::string lastText;
    RestartPolicy policy;
    double taskStartedAt;
    // Set on the main queue once "ready" has been emitted; the tap blocks read
    // it on the capture thread and emit no level before it, so the host always
    // sees "ready" first.
    const std::shared_ptr<std::atomic<bool>> readyEmitted = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vantorel
