// The recognition task of a file. A reader thread reads the file, converts it
// to 16 kHz and cuts it into pieces where the speaker pauses (PauseSplitter);
// each piece is decoded by a DecodingTask of its own, from the same starting
// state whichever decoder takes it (the model's defaults, primed with the
// piece's own audio), so that the words never depend on how many decoders
// ran. Pieces are decoded by up to `maxDecoders` decoders at once: a file
// shorter than `poolAfterSamples` keeps the process's one decoder; a longer
// one has the others loaded in the background while the first decodes.
//
// What the handler receives is what a single DecodingTask delivers for the
// whole file (decoding_task.h), in the order of the audio: a piece's ended
// utterances (real word durations) only once every earlier piece has been
// delivered, and the changed hypotheses of the piece at the front only. The
// utterance that a piece's end closes is delivered as an ended utterance; the
// final result that closes the file is empty. Audio in flight is bounded: the
// reader waits while a piece beyond those being decoded is ready.
//
// A file that held clearly less than the length its header states (cut
// short) is read to its end all the same; its final result comes with the
// warning that says so (AudioFileError::endedEarly), and is an empty final
// result instead of the no-speech error when nothing was heard.
//
// `finish` stops reading; the pieces already handed to decoders are decoded
// to their end and delivered, then the final result. `cancel` stops everything;
// once it returns, nothing more is delivered. A failure of the file or of a
// piece is delivered once, as the task's last callback.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/linux/speech/decoding_task.h"
#include "platform/linux/speech/pause_splitter.h"
#include "platform/linux/speech/shared_decoder.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

struct FileRecognitionSettings {
    // For every piece; its priming covers the whole piece.
    DecodingSettings decoding;
    PauseSplitterSettings splitting;
    std::size_t maxDecoders = 1;
    // Once this much audio has been read, the file takes more decoders: a
    // minute, so that a file shorter than that costs no second model (its
    // load, about a second of CPU and the model's memory again, would not
    // pay off).
    std::size_t poolAfterSamples = 60 * 16000;
};

// The number of decoders for long files on this machine: one per core, at
// most four.
std::size_t fileDecodersForThisMachine();

class FileRecognitionTask final : public RecognitionTask {
public:
    // Starts reading at once, and the model's load if it has not started.
    static std::shared_ptr<FileRecognitionTask> start(SharedDecoder& decoder, std::filesystem::path file,
                                                      FileRecognitionSettings settings, ResultHandler handler);

    // Any thread (the handler's too).
    void cancel() override;
    bool finish() override;

    class Pool;

private:
    explicit FileRecognitionTask(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<Pool> pool_;
};

}  // namespace vantorel::linux_platform
