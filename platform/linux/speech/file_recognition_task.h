// The recognition task of a file, on the neural engine. A reader thread reads
// the file, converts it to 16 kHz and has voice activity detection (Silero,
// through the engine) cut it into pieces of speech of bounded length; the
// offline model transcribes the pieces on a pool of workers at once, each
// piece on a stream of its own of the one shared recognizer. The models load
// in the background when the first task is made (shared_engine.h); what is
// read meanwhile is kept and cut once they are there.
//
// What the handler receives, in the order of the audio: each piece's text
// as an ended utterance (not final; every word with a duration above 0, so
// that the session commits it), pieces without words left out; then an
// empty final result. When the whole file held no words: the no-speech error
// (assistant domain, 1110) instead. The text is the model's own, punctuated
// and capitalized; each piece is written on its own and joined to the text
// before it (TextContinuation). Audio in flight is bounded: the reader waits
// while as many pieces as there are workers are cut and waiting.
//
// A file that held clearly less than the length its header states (cut
// short) is read to its end all the same; its final result comes with the
// warning that says so (AudioFileError::endedEarly), and is an empty final
// result instead of the no-speech error when nothing was heard.
//
// `finish` stops reading; the pieces already being transcribed are
// delivered, then the final result. `cancel` stops everything; once it
// returns, nothing more is delivered. A failure of the file, of the models or
// of the engine is delivered once, as the task's last callback.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/speech/shared_engine.h"
#include "platform/linux/speech/speech_engine.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

struct FileRecognitionSettings {
    // Where speech is cut. A pause of 0.5 s ends a piece; pieces stop growing
    // at `longestPieceSeconds` (Moonshine hears up to about 30 s at once)
    // with a cut where the detector's own limit did not find a pause first.
    VoiceActivitySettings voiceActivity = {};
    double longestPieceSeconds = 25.0;
    // Each piece starts this much before where the detector starts it.
    double leadInSeconds = kPieceLeadInSeconds;
    // Pieces transcribed at once.
    std::size_t workers = 1;
};

// How many threads a decode takes, and how many workers decode at once, on a
// machine with `cores` cores: together about one thread per core.
struct FileDecodingShare {
    int threadsPerDecode = 1;
    std::size_t workers = 1;
};
FileDecodingShare fileDecodingFor(unsigned cores);

// The cores this process may run on: those of its CPU affinity (taskset, a
// container's cpuset), which can be far fewer than the machine has.
unsigned coresForThisProcess();

class FileRecognitionTask final : public RecognitionTask {
public:
    // Starts reading at once, and the models' load if it has not started.
    static std::shared_ptr<FileRecognitionTask> start(SharedSpeechEngine& engine, std::filesystem::path file,
                                                      FileRecognitionSettings settings, ResultHandler handler);

    // Any thread (the handler's too).
    void cancel() override;
    bool finish() override;

    class Pool;

private:
    explicit FileRecognitionTask(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
    std::shared_ptr<Pool> pool_;
};

// The ended utterance for a piece's written text, which lasted `seconds`:
// one segment per word. The model gives no times of its own words, so the
// piece's real duration is spread evenly over them. No segments for a text
// without words.
RecognitionResult pieceUtterance(const std::string& text, double seconds);

}  // namespace vantorel::linux_platform
