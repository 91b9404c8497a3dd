// Speech on Linux. "en-US" is the only locale. Both live audio and files are
// heard by the neural engine (sherpa-onnx, in the speech module) with the
// model setup of model_setup.h, which --model chose.
//
// Live tasks hear their request on a worker thread each and call their
// result handler there (live_recognition_task.h); file tasks cut the file at
// its speech and transcribe the pieces on several workers at once
// (file_recognition_task.h). The engine loads its models once per process
// and thread count, in the background, when the first task that needs them
// is made (shared_engine.h); making a task never waits for them. Files are
// read by the FFmpeg module, loaded when the first file task starts reading.
// Errors: recognition_errors.h.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/linux/speech/file_recognition_task.h"
#include "platform/linux/speech/live_recognition_task.h"
#include "platform/linux/speech/model_setup.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

struct SpeechServiceSettings {
    // Whether the setup's files are opened and checked (a dictation: the
    // engine must never see a bad one), or only looked up by size
    // ("--check": a cheap answer, no file opened).
    bool checkFileContents = true;
    // How many threads a file's decode takes, and how many pieces of a file
    // are transcribed at once; none: as fileDecodingFor says for this
    // machine. A live task decodes on one thread: it hears one utterance at
    // a time, as the speaker says it.
    std::optional<FileDecodingShare> fileDecoding = std::nullopt;
    // Where a file is cut into pieces of speech (file_recognition_task.h).
    FileRecognitionSettings fileCutting = {};
    // How live audio is cut into utterances and how often the open one is
    // heard again (live_recognition_task.h); its reportPartials is the
    // request's.
    LiveRecognitionSettings live = {};
};

class NeuralSpeechService final : public SpeechService {
public:
    // `models`: the setup every task runs with. The recognizer is available
    // only with the setup installed and, unless the settings say otherwise,
    // every file of it usable: a run that finds them missing or damaged
    // says so before it starts.
    explicit NeuralSpeechService(FileModels models, SpeechServiceSettings settings = {});

    std::shared_ptr<SpeechRecognizer> makeRecognizer(const Locale& locale) override;

    // Linux has no permission service for speech: always authorized, at once.
    void requestAuthorization(std::function<void(int)> completion) override;

    // A live request that takes float buffers of any rate and channel count.
    std::shared_ptr<AudioBufferRecognitionRequest> makeBufferRequest() override;

private:
    FileModels models_;
    SpeechServiceSettings settings_;
};

}  // namespace vantorel::linux_platform
