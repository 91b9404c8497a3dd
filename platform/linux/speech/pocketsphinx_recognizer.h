// Speech on Linux: PocketSphinx with the US English model of the Debian
// package pocketsphinx-en-us. "en-US" is the only locale.
//
// Tasks decode on a worker thread each and call their result handler there
// (see decoding_task.h for what they deliver). The model is loaded once per
// process, in the background, when the first task is made; making a task
// never waits for it. Files are read by the FFmpeg module, loaded when the
// first file task starts reading, and a long file is decoded by several
// decoders at once (file_recognition_task.h). Errors: recognition_errors.h.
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
#include "platform/platform.h"

namespace vantorel::linux_platform {

struct SpeechServiceSettings {
    // Where live tasks keep each input source's front-end state; none keeps
    // nothing between tasks.
    std::optional<std::filesystem::path> frontEndFolder;
    // Live tasks with that folder adapt the model's means to their input
    // source and keep what they learn beside its front-end state
    // (channel_adaptation.h).
    bool adaptChannel = true;
    // Decoders for a long file; 0 is one per core, at most four.
    std::size_t fileDecoders = 0;
    // The search of every task (decoder_search.h). With the full one, live
    // tasks still take the quick one while they are behind the speaker; with
    // the quick one, every task runs it (tests whose point is not accuracy
    // decode in two thirds of the time so).
    Search search = Search::full;
    // Where a file is cut into pieces, and how much of it is read before it
    // takes more decoders (file_recognition_task.h). Tests cut shorter
    // pieces, so that a file of half a minute is pooled as a long one is.
    PauseSplitterSettings fileSplitting = {};
    std::size_t filePoolAfterSamples = FileRecognitionSettings{}.poolAfterSamples;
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
