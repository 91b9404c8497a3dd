// Speech on Linux. "en-US" is the only locale. Live audio is heard by
// PocketSphinx with the US English model of the Debian package
// pocketsphinx-en-us; files by the neural engine (sherpa-onnx, in the speech
// module) with the setup of model_setup.h.
//
// Live tasks decode on a worker thread each and call their result handler
// there (see decoding_task.h for what they deliver); file tasks cut the file
// at its speech and transcribe the pieces on several workers at once
// (file_recognition_task.h). Each engine's models load once per process, in
// the background, when the first task that needs them is made; making a task
// never waits for them. Files are read by the FFmpeg module, loaded when the
// first file task starts reading. Errors: recognition_errors.h.
//
// Live tasks keep what the front end learns about each input source in a
// folder of their own (front_end_cache.h), hear each utterance a second
// time with its own cepstral mean (utterance_replay.h), and
// adapt the model's means to the source's channel (channel_adaptation.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "platform/linux/speech/decoder_search.h"
#include "platform/linux/speech/file_recognition_task.h"
#include "platform/linux/speech/model_setup.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

struct SpeechServiceSettings {
    // Where live tasks keep each input source's front-end state; none keeps
    // nothing between tasks.
    std::optional<std::filesystem::path> frontEndFolder = std::nullopt;
    // Live tasks with that folder adapt the model's means to their input
    // source and keep what they learn beside its front-end state
    // (channel_adaptation.h).
    bool adaptChannel = true;
    // The neural models of file tasks; none, and file requests fail (tests
    // of live audio need none). When set, the recognizer is available only
    // with the setup installed and every file of it usable, whatever the
    // mode: a run that finds them missing or damaged says so before it
    // starts.
    std::optional<FileModels> fileModels = std::nullopt;
    // Whether their files are opened and checked (a dictation: the engine
    // must never see a bad one), or only looked up by size ("--check": a
    // cheap answer, no file opened).
    bool checkFileContents = true;
    // How many threads a decode takes, and how many pieces of a file are
    // transcribed at once; none: as fileDecodingFor says for this machine.
    std::optional<FileDecodingShare> fileDecoding = std::nullopt;
    // The search of every task (decoder_search.h). With the full one, live
    // tasks still take the quick one while they are behind the speaker; with
    // the quick one, every task runs it (tests whose point is not accuracy
    // decode in two thirds of the time so).
    Search search = Search::full;
    // Where a file is cut into pieces of speech (file_recognition_task.h).
    FileRecognitionSettings fileCutting = {};
};

class PocketSphinxSpeechService final : public SpeechService {
public:
    // `modelDirectory` is fixed at build time in the product; tests point it
    // elsewhere.
    explicit PocketSphinxSpeechService(std::filesystem::path modelDirectory,
                                       SpeechServiceSettings settings = {});

    std::shared_ptr<SpeechRecognizer> makeRecognizer(const Locale& locale) override;

    // Linux has no permission service for speech: always authorized, at once.
    void requestAuthorization(std::function<void(int)> completion) override;

    // A live request that takes float buffers of any rate and channel count.
    std::shared_ptr<AudioBufferRecognitionRequest> makeBufferRequest() override;

private:
    std::filesystem::path modelDirectory_;
    SpeechServiceSettings settings_;
};

}  // namespace vantorel::linux_platform
