#include "platform/linux/speech/file_recognition_task.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/speech/file_audio_source.h"
#include "platform/linux/speech/recognition_errors.h"
#include "platform/linux/speech/speech_text.h"

namespace vantorel::linux_platform {
namespace {

// The audio of one piece, all of it at the first pull.
class PieceSource final : public AudioSource {
public:
    explicit PieceSource(PauseSplitter::Piece samples) : samples_(std::move(samples)) {}

    Pull pull(std::vector<std::int16_t>& out, Error&) override {
        if (out.empty()) {
            out.swap(samples_);
        } else {
            out.insert(out.end(), samples_.begin(), samples_.end());
        }
        PauseSplitter::Piece().swap(samples_);
        return Pull::ended;
    }

private:
    PauseSplitter::Piece samples_;
};

bool isNoSpeech(const Error& error) {
    const Error noSpeech = noSpeechError();
    return error.domain == noSpeech.domain && error.code == noSpeech.code;
}

// Pieces cut and waiting for a decoder, beyond those being decoded.
constexpr std::size_t kReadyPieces = 1;

// The pieces' tasks write their text as if it began with them: the pool
// joins it, in order.
FileRecognitionSettings piecesOf(FileRecognitionSettings settings) {
    settings.decoding.continuesText = false;
    return settings;
}

}  // namespace

std::size_t fileDecodersForThisMachine() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
}

class FileRecognitionTask::Pool : public std::enable_shared_from_this<Pool> {
public:
    Pool(SharedDecoder& decoder, FileRecognitionSettings settings, ResultHandler handler)
        : decoder_(decoder), settings_(piecesOf(settings)), handler_(std::move(handler)) {}

    void read(std::filesystem::path file);
    void cancel();
    bool finish();

private:
    struct Piece {
        PauseSplitter::Piece audio;             // until its decoding starts
        std::shared_ptr<DecodingTask> task;     // while it decodes
        std::vector<RecognitionResult> waiting;  // ended utterances held back
        bool done = false;
        bool showingPartial = false;  // its hypothesis is on show
    };
    struct Callback {
        std::optional<RecognitionResult> result;
        std::optional<Error> error;
    };
    using Lock = std::unique_lock<std::mutex>;

    void addPieces(std::vector<PauseSplitter::Piece>& pieces, std::size_t samplesRead);
    void noteEndedEarly(std::optional<Error> warning);
    void readingStopped(std::optional<Error> error);
    void onPieceResult(std::size_t index, std::optional<RecognitionResult> result, std::optional<Error> error);

    // With mutex_ held.
    Piece& piece(std::size_t index) { return pieces_[index - first_]; }
    std::size_t pieceEnd() const { return first_ + pieces_.size(); }
    void startPieces();
    void pieceDone(Piece& done);
    void deliverUtterance(std::size_t index, RecognitionResult result);
    void show(RecognitionResult result);
    void advance();
    void fail(Error error);

    void stopTasks(std::vector<std::shared_ptr<DecodingTask>> tasks);
    void drain();

    SharedDecoder& decoder_;
    const FileRecognitionSettings settings_;
    ResultHandler handler_;
    const std::shared_ptr<std::atomic<bool>> stopReading_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> cancelled_{false};

    std::mutex mutex_;
    std::condition_variable readerWakeup_;
    std::deque<Piece> pieces_;     // from index first_ on, delivered ones dropped
    std::size_t first_ = 0;
    std::size_t front_ = 0;        // the piece whose words are delivered now
    std::size_t nextToStart_ = 0;  // pieces before it were handed to decoders
    std::size_t decoding_ = 0;     // started and not done
    std::size_t decoders_ = 1;     // how many may decode at once
    std::size_t samplesRead_ = 0;
    bool readingEnded_ = false;
    bool finishing_ = false;
    bool ended_ = false;           // the last callback is queued
    bool heardSpeech_ = false;
    std::optional<Error> endedEarly_;  // the file held less than it states
    std::deque<Callback> outbox_;  // in the order of delivery
    TextContinuation continuation_;  // of the results put in the outbox
    std::vector<std::shared_ptr<DecodingTask>> toStop_;

    std::mutex deliveryLock_;  // held while the handler runs
    static thread_local Pool* delivering;
};

thread_local FileRecognitionTask::Pool* FileRecognitionTask::Pool::delivering = nullptr;

void FileRecognitionTask::Pool::read(std::filesystem::path file) {
    FileAudioSource source(std::move(file), stopReading_);
    PauseSplitter splitter(settings_.splitting);
    std::vector<std::int16_t> audio;
    std::vector<PauseSplitter::Piece> pieces;
    std::size_t samplesRead = 0;
    for (;;) {
        {
            // Reading goes no further than a piece ahead of the decoders,
            // except that a file is read up to the length that decides on
            // the pool before anything waits.
            Lock lock(mutex_);
            readerWakeup_.wait(lock, [&] {
                return ended_ || finishing_ || cancelled_.load() || pieceEnd() - nextToStart_ < kReadyPieces ||
                       (decoders_ == 1 && samplesRead <= settings_.poolAfterSamples);
            });
            if (ended_ || finishing_ || cancelled_.load()) break;
        }
        audio.clear();
        Error error;
        const auto pulled = source.pull(audio, error);
        if (pulled == AudioSource::Pull::failed) return readingStopped(error);
        samplesRead += audio.size();
        splitter.append(audio.data(), audio.size(), pieces);
        if (pulled == AudioSource::Pull::ended) {
            splitter.finish(pieces);
            noteEndedEarly(source.endedEarly());
        }
        addPieces(pieces, samplesRead);
        pieces.clear();
        if (pulled == AudioSource::Pull::ended) break;
    }
    readingStopped(std::nullopt);
}

void FileRecognitionTask::Pool::noteEndedEarly(std::optional<Error> warning) {
    Lock lock(mutex_);
    endedEarly_ = std::move(warning);
}

void FileRecognitionTask::Pool::addPieces(std::vector<PauseSplitter::Piece>& pieces, std::size_t samplesRead) {
    {
        Lock lock(mutex_);
        // After a finish, what was read but not handed to a decoder is dropped.
        if (finishing_ || ended_ || cancelled_.load()) return;
        samplesRead_ = samplesRead;
        for (auto& audio : pieces) {
            pieces_.emplace_back();
            pieces_.back().audio = std::move(audio);
        }
        if (samplesRead > settings_.poolAfterSamples && decoders_ < settings_.maxDecoders) {
            decoders_ = settings_.maxDecoders;
            decoder_.addDecoders(decoders_);
        }
        startPieces();
    }
}

void FileRecognitionTask::Pool::readingStopped(std::optional<Error> error) {
    std::vector<std::shared_ptr<DecodingTask>> tasks;
    {
        Lock lock(mutex_);
        readingEnded_ = true;
        if (error && !cancelled_.load()) fail(*error);
        advance();
        tasks = std::move(toStop_);
    }
    stopTasks(std::move(tasks));
    drain();
}

void FileRecognitionTask::Pool::startPieces() {
    while (decoding_ < decoders_ && nextToStart_ < pieceEnd()) {
        const std::size_t index = nextToStart_++;
        Piece& next = piece(index);
        ++decoding_;
        auto source = std::make_unique<PieceSource>(std::move(next.audio));
        next.task = DecodingTask::start(decoder_, std::move(source), std::make_shared<Wakeup>(), settings_.decoding,
                                        [pool = shared_from_this(), index](std::optional<RecognitionResult> result,
                                                                           std::optional<Error> error) {
                                            pool->onPieceResult(index, std::move(result), std::move(error));
                                        });
    }
    readerWakeup_.notify_all();
}

// On the piece's worker, inside its delivery.
void FileRecognitionTask::Pool::onPieceResult(std::size_t index, std::optional<RecognitionResult> result,
                                              std::optional<Error> error) {
    std::vector<std::shared_ptr<DecodingTask>> tasks;
    {
        Lock lock(mutex_);
        if (cancelled_.load() || ended_ || index < first_) return;
        Piece& current = piece(index);
        if (error) {
            if (isNoSpeech(*error)) {
                pieceDone(current);
            } else {
                fail(*error);
            }
        } else if (result && result->isFinal) {
            // The utterance the piece's end closed is an ended utterance of
            // the file, with its real durations.
            heardSpeech_ = true;
            result->isFinal = false;
            if (!result->bestTranscription.segments.empty() || current.showingPartial)
                deliverUtterance(index, std::move(*result));
            pieceDone(current);
        } else if (result && hasWordDurations(*result)) {
            deliverUtterance(index, std::move(*result));
        } else if (result && index == front_) {
            current.showingPartial = !result->bestTranscription.formattedString.empty();
            show(std::move(*result));
        }
        advance();
        tasks = std::move(toStop_);
    }
    stopTasks(std::move(tasks));
    drain();
}

void FileRecognitionTask::Pool::deliverUtterance(std::size_t index, RecognitionResult result) {
    Piece& owner = piece(index);
    if (index == front_) {
        owner.showingPartial = false;
        show(std::move(result));
    } else if (!result.bestTranscription.segments.empty()) {
        owner.waiting.push_back(std::move(result));
    }
}

// Each piece's results are written as if its text began there: they go on
// from the text before as they are delivered, in order.
void FileRecognitionTask::Pool::show(RecognitionResult result) {
    continuation_.continueText(result);
    outbox_.push_back({std::move(result), std::nullopt});
}

void FileRecognitionTask::Pool::pieceDone(Piece& done) {
    done.done = true;
    done.task.reset();
    --decoding_;
    startPieces();
}

// Moves the front past every piece that is done, delivering what the next
// one held back; ends the task once the last piece is delivered.
void FileRecognitionTask::Pool::advance() {
    while (front_ < pieceEnd() && piece(front_).done) {
        ++front_;
        while (first_ < front_) {
            pieces_.pop_front();
            ++first_;
        }
        if (front_ < pieceEnd()) {
            for (auto& held : piece(front_).waiting) show(std::move(held));
            piece(front_).waiting.clear();
        }
    }
    if (!ended_ && front_ == pieceEnd() && decoding_ == 0 && (readingEnded_ || finishing_)) {
        ended_ = true;
        // A warning needs a result to go with, empty when nothing was heard.
        if (heardSpeech_ || endedEarly_) {
            RecognitionResult last;
            last.isFinal = true;
            outbox_.push_back({std::move(last), endedEarly_});
        } else {
            outbox_.push_back({std::nullopt, noSpeechError()});
        }
    }
    readerWakeup_.notify_all();
}

void FileRecognitionTask::Pool::fail(Error error) {
    if (ended_) return;
    ended_ = true;
    stopReading_->store(true);
    outbox_.push_back({std::nullopt, std::move(error)});
    for (auto& held : pieces_) {
        if (held.task) toStop_.push_back(std::move(held.task));
    }
    readerWakeup_.notify_all();
}

// Without mutex_: a piece's cancel waits for its delivery, which may be
// waiting for mutex_.
void FileRecognitionTask::Pool::stopTasks(std::vector<std::shared_ptr<DecodingTask>> tasks) {
    for (auto& task : tasks) task->cancel();
}

// Delivers what the outbox holds, in order, from whichever thread gets the
// delivery lock; a thread that finds it taken leaves the outbox to its
// holder, which looks again after letting it go.
void FileRecognitionTask::Pool::drain() {
    if (delivering == this) return;
    for (;;) {
        Lock delivery(deliveryLock_, std::try_to_lock);
        if (!delivery.owns_lock()) return;
        delivering = this;
        for (;;) {
            Callback next;
            {
                Lock lock(mutex_);
                if (outbox_.empty()) break;
                next = std::move(outbox_.front());
                outbox_.pop_front();
            }
            if (!cancelled_.load()) handler_(std::move(next.result), std::move(next.error));
        }
        delivering = nullptr;
        delivery.unlock();
        Lock lock(mutex_);
        if (outbox_.empty()) return;
    }
}

void FileRecognitionTask::Pool::cancel() {
    cancelled_.store(true);
    stopReading_->store(true);
    // Wait out a delivery in progress, unless we are inside it.
    if (delivering != this) std::lock_guard wait(deliveryLock_);
    std::vector<std::shared_ptr<DecodingTask>> tasks;
    {
        Lock lock(mutex_);
        for (auto& held : pieces_) {
            if (held.task) tasks.push_back(std::move(held.task));
        }
        outbox_.clear();
        readerWakeup_.notify_all();
    }
    stopTasks(std::move(tasks));
}

bool FileRecognitionTask::Pool::finish() {
    stopReading_->store(true);
    Lock lock(mutex_);
    if (ended_ || finishing_) return false;
    finishing_ = true;
    // Whatever the reader had not reached, and the pieces no decoder took
    // yet, go unheard.
    bool leftUnheard = !readingEnded_;
    while (pieceEnd() > nextToStart_) {
        pieces_.pop_back();
        leftUnheard = true;
    }
    // What comes now is delivered by the pieces still decoding, or by
    // the reader once it sees the finish: never on the caller's thread.
    advance();
    return leftUnheard;
}

std::shared_ptr<FileRecognitionTask> FileRecognitionTask::start(SharedDecoder& decoder, std::filesystem::path file,
                                                                FileRecognitionSettings settings,
                                                                ResultHandler handler) {
    decoder.startLoading();
    auto pool = std::make_shared<Pool>(decoder, settings, std::move(handler));
    // Detached, like the decoding workers: it keeps the pool alive and ends
    // on its own; the process may exit while it runs.
    std::thread([pool, file = std::move(file)]() mutable { pool->read(std::move(file)); }).detach();
    return std::shared_ptr<FileRecognitionTask>(new FileRecognitionTask(std::move(pool)));
}

void FileRecognitionTask::cancel() { pool_->cancel(); }

bool FileRecognitionTask::finish() { return pool_->finish(); }

}  // namespace vantorel::linux_platform
