#include "platform/linux/speech/file_recognition_task.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/speech/file_audio_source.h"
#include "platform/linux/text/model_text.h"
#include "platform/linux/speech/recognition_errors.h"
#include "platform/linux/text/speech_text.h"

namespace vantorel::linux_platform {
namespace {

constexpr double kSampleRate = 16000.0;
// The detector's window: the reader feeds it one at a time, so that it sees
// at once where a piece has grown too long.
constexpr std::size_t kWindowSamples = 512;

}  // namespace

unsigned coresForThisProcess() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

FileDecodingShare fileDecodingFor(unsigned cores) {
    // One thread a decode, and a worker per core: a second ONNX Runtime
    // thread hears a 15 s piece about 15% sooner (0.65 s against 0.77 s on
    // two cores) for half as much CPU again (1.8 s against 1.2 s), and a
    // file of several pieces is heard sooner still on a worker of its own.
    FileDecodingShare share;
    share.threadsPerDecode = 1;
    share.workers = std::clamp<std::size_t>(cores, 1, 8);
    return share;
}

RecognitionResult pieceUtterance(const std::string& text, double seconds) {
    // The model's text with marks said by name and numbers written; each
    // token a share of the piece above 0, so that the piece commits.
    const auto tokens = writeModelText(text, std::max(seconds, 0.01));
    RecognitionResult result;
    result.bestTranscription.formattedString = joinTokens(tokens);
    for (const auto& token : tokens) result.bestTranscription.segments.push_back({token.text, token.seconds});
    return result;
}

class FileRecognitionTask::Pool : public std::enable_shared_from_this<Pool> {
public:
    Pool(FileRecognitionSettings settings, ResultHandler handler)
        : settings_(std::move(settings)), handler_(std::move(handler)) {}

    void engineLoaded(SpeechEngine* engine, const std::optional<Error>& error);
    void read(std::filesystem::path file);
    void work();
    void cancel();
    bool finish();

private:
    struct Piece {
        std::vector<float> audio;  // until a worker takes it
        double seconds = 0;
        bool done = false;
        std::string text;
    };
    struct Callback {
        std::optional<RecognitionResult> result;
        std::optional<Error> error;
    };
    using Lock = std::unique_lock<std::mutex>;

    bool stopped() const { return ended_ || finishing_ || cancelled_.load(); }
    bool waitForEngine(Lock& lock);
    bool cut(VoiceActivity& detector, const float* audio, std::size_t size, std::size_t& speechSamples);
    void takePieces(VoiceActivity& detector);
    void readingStopped(std::optional<Error> error);
    void keepHistoryFrom(std::int64_t sample);

    // With mutex_ held.
    Piece& piece(std::size_t index) { return pieces_[index - first_]; }
    std::size_t pieceEnd() const { return first_ + pieces_.size(); }
    std::size_t waitingPieces() const { return pieceEnd() - nextToStart_; }
    void advance();
    void fail(Error error);

    void drain();

    // The reader's: the audio the detector was given lately, from absolute
    // sample `historyStart_` on, for the lead-in of the next piece.
    std::vector<float> history_;
    std::int64_t historyStart_ = 0;
    std::int64_t lastPieceEnd_ = 0;

    const FileRecognitionSettings settings_;
    ResultHandler handler_;
    const std::shared_ptr<std::atomic<bool>> stopReading_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> cancelled_{false};

    std::mutex mutex_;
    std::condition_variable wakeup_;  // the reader and the workers wait on it
    SpeechEngine* engine_ = nullptr;
    bool engineKnown_ = false;         // the load is over, with engine_ or a failure
    bool workersStarted_ = false;
    std::deque<Piece> pieces_;         // from index first_ on, delivered ones dropped
    std::size_t first_ = 0;
    std::size_t nextToStart_ = 0;      // pieces before it were taken by workers
    bool readingEnded_ = false;
    bool finishing_ = false;
    bool ended_ = false;               // the last callback is queued
    bool heardSpeech_ = false;
    std::optional<Error> endedEarly_;  // the file held less than it states
    std::deque<Callback> outbox_;      // in the order of delivery
    TextContinuation continuation_;    // of the results put in the outbox

    std::mutex deliveryLock_;  // held while the handler runs
    static thread_local Pool* delivering;
};

thread_local FileRecognitionTask::Pool* FileRecognitionTask::Pool::delivering = nullptr;

// On the loading thread, or on the thread that starts the task when the
// models were loaded before: nothing is delivered here. A failure ends the
// reader's wait, and the reader delivers it.
void FileRecognitionTask::Pool::engineLoaded(SpeechEngine* engine, const std::optional<Error>& error) {
    Lock lock(mutex_);
    engineKnown_ = true;
    engine_ = engine;
    if (error && !cancelled_.load()) fail(*error);
    wakeup_.notify_all();
}

// With the lock held: waits until the models are loaded, or the task ends.
// True with the engine there.
bool FileRecognitionTask::Pool::waitForEngine(Lock& lock) {
    wakeup_.wait(lock, [&] { return engineKnown_ || stopped(); });
    if (stopped() || !engine_) return false;
    if (!workersStarted_) {
        workersStarted_ = true;
        // Detached, like the reader: each keeps the pool alive and ends on
        // its own once the task is over; the process may exit while they run.
        for (std::size_t i = 0; i < settings_.workers; ++i)
            std::thread([pool = shared_from_this()] { pool->work(); }).detach();
    }
    return true;
}

void FileRecognitionTask::Pool::read(std::filesystem::path file) {
    FileAudioSource source(std::move(file), stopReading_);
    std::vector<std::int16_t> pulled;
    std::vector<float> kept;  // read before the models were there
    std::unique_ptr<VoiceActivity> detector;
    std::size_t speechSamples = 0;
    for (;;) {
        {
            // The reader goes no further than a piece per worker ahead of
            // them; while the models load it reads on, and keeps the audio.
            Lock lock(mutex_);
            wakeup_.wait(lock, [&] { return stopped() || !engineKnown_ || waitingPieces() < settings_.workers; });
            if (stopped()) break;
        }
        pulled.clear();
        Error error;
        const auto status = source.pull(pulled, error);
        if (status == AudioSource::Pull::failed) return readingStopped(error);
        for (const auto sample : pulled) kept.push_back(static_cast<float>(sample) / 32768.0f);
        const bool atEnd = status == AudioSource::Pull::ended;
        if (!detector) {
            Lock lock(mutex_);
            if (!engineKnown_ && !atEnd) continue;
            if (!waitForEngine(lock)) break;
            Error refused;
            detector = engine_->voiceActivity(settings_.voiceActivity, refused);
            if (!detector) {
                fail(refused);
                break;
            }
        }
        if (!cut(*detector, kept.data(), kept.size(), speechSamples)) break;
        kept.clear();
        if (atEnd) {
            detector->flush();
            takePieces(*detector);
            Lock lock(mutex_);
            endedEarly_ = source.endedEarly();
            break;
        }
    }
    readingStopped(std::nullopt);
}

// Feeds `audio` to the detector a window at a time, cutting a piece that has
// grown to the longest, and hands out the pieces it ends. False once the task
// is over.
bool FileRecognitionTask::Pool::cut(VoiceActivity& detector, const float* audio, std::size_t size,
                                    std::size_t& speechSamples) {
    const auto longest = static_cast<std::size_t>(settings_.longestPieceSeconds * kSampleRate);
    for (std::size_t at = 0; at < size; at += kWindowSamples) {
        const std::size_t count = std::min(kWindowSamples, size - at);
        detector.accept(audio + at, count);
        history_.insert(history_.end(), audio + at, audio + at + count);
        if (!detector.inSpeech()) {
            speechSamples = 0;
        } else if ((speechSamples += count) >= longest) {
            detector.flush();
            speechSamples = 0;
        }
    }
    takePieces(detector);
    // Out of speech, a second is more than any lead-in needs; in speech, the
    // piece is bounded by the longest.
    if (!detector.inSpeech()) keepHistoryFrom(historyStart_ + std::int64_t(history_.size()) - std::int64_t(kSampleRate));
    Lock lock(mutex_);
    return !stopped();
}

void FileRecognitionTask::Pool::keepHistoryFrom(std::int64_t sample) {
    if (sample <= historyStart_) return;
    const auto drop = std::min<std::int64_t>(sample - historyStart_, std::int64_t(history_.size()));
    history_.erase(history_.begin(), history_.begin() + drop);
    historyStart_ += drop;
}

void FileRecognitionTask::Pool::takePieces(VoiceActivity& detector) {
    SpeechPiece next;
    while (detector.next(next)) {
        if (next.samples.empty()) continue;
        const std::int64_t leadFrom = std::max({next.startSample - std::int64_t(settings_.leadInSeconds * kSampleRate),
                                                lastPieceEnd_, historyStart_});
        if (leadFrom < next.startSample) {
            const auto first = history_.begin() + (leadFrom - historyStart_);
            next.samples.insert(next.samples.begin(), first, first + (next.startSample - leadFrom));
        }
        lastPieceEnd_ = std::max(lastPieceEnd_, leadFrom + std::int64_t(next.samples.size()));
        keepHistoryFrom(lastPieceEnd_);
        Lock lock(mutex_);
        if (stopped()) return;
        pieces_.emplace_back();
        pieces_.back().seconds = static_cast<double>(next.samples.size()) / kSampleRate;
        pieces_.back().audio = std::move(next.samples);
        wakeup_.notify_all();
    }
}

void FileRecognitionTask::Pool::readingStopped(std::optional<Error> error) {
    {
        Lock lock(mutex_);
        readingEnded_ = true;
        if (error && !cancelled_.load()) fail(*error);
        advance();
    }
    drain();
}

void FileRecognitionTask::Pool::work() {
    for (;;) {
        std::size_t index;
        std::vector<float> audio;
        {
            Lock lock(mutex_);
            wakeup_.wait(lock, [&] { return ended_ || cancelled_.load() || nextToStart_ < pieceEnd(); });
            if (ended_ || cancelled_.load()) {
                // A finish that came once the reader was gone and no piece
                // was being heard ended the task on its caller's thread,
                // which delivers nothing: the workers deliver its end.
                lock.unlock();
                drain();
                return;
            }
            index = nextToStart_++;
            audio.swap(piece(index).audio);
            // A piece taken makes room for the reader.
            wakeup_.notify_all();
        }
        Error error;
        auto text = engine_->transcribe(audio.data(), audio.size(), error);
        if (text) *text = withoutRepeatedEnding(*text);
        {
            Lock lock(mutex_);
            if (cancelled_.load() || ended_ || index < first_) return;
            if (!text) {
                fail(error);
            } else {
                piece(index).text = std::move(*text);
                piece(index).done = true;
                advance();
            }
        }
        drain();
    }
}

// Delivers every piece at the front that is done, in order; ends the task
// once the last one is delivered.
void FileRecognitionTask::Pool::advance() {
    while (first_ < nextToStart_ && piece(first_).done) {
        auto result = pieceUtterance(piece(first_).text, piece(first_).seconds);
        pieces_.pop_front();
        ++first_;
        if (result.bestTranscription.segments.empty()) continue;
        heardSpeech_ = true;
        continuation_.continueText(result);
        outbox_.push_back({std::move(result), std::nullopt});
    }
    // After a finish, the pieces no worker took are gone already.
    const bool allDelivered = first_ == pieceEnd() && (readingEnded_ || finishing_);
    if (!ended_ && allDelivered) {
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
    wakeup_.notify_all();
}

void FileRecognitionTask::Pool::fail(Error error) {
    if (ended_) return;
    ended_ = true;
    stopReading_->store(true);
    outbox_.push_back({std::nullopt, std::move(error)});
    wakeup_.notify_all();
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
    Lock lock(mutex_);
    outbox_.clear();
    wakeup_.notify_all();
}

bool FileRecognitionTask::Pool::finish() {
    stopReading_->store(true);
    Lock lock(mutex_);
    if (ended_ || finishing_) return false;
    finishing_ = true;
    // Whatever the reader had not reached, and the pieces cut but not taken
    // by a worker yet, go unheard.
    bool leftUnheard = !readingEnded_;
    while (pieceEnd() > nextToStart_) {
        pieces_.pop_back();
        leftUnheard = true;
    }
    // What comes now is delivered by the workers, or by the reader once it
    // sees the finish: never on the caller's thread.
    advance();
    return leftUnheard;
}

std::shared_ptr<FileRecognitionTask> FileRecognitionTask::start(SharedSpeechEngine& engine,
                                                                std::filesystem::path file,
                                                                FileRecognitionSettings settings,
                                                                ResultHandler handler) {
    settings.workers = std::max<std::size_t>(settings.workers, 1);
    auto pool = std::make_shared<Pool>(std::move(settings), std::move(handler));
    // Detached: it keeps the pool alive and ends on its own; the process may
    // exit while it runs.
    std::thread([pool, file = std::move(file)]() mutable { pool->read(std::move(file)); }).detach();
    engine.whenLoaded([pool](SpeechEngine* loaded, const std::optional<Error>& error) {
        pool->engineLoaded(loaded, error);
    });
    return std::shared_ptr<FileRecognitionTask>(new FileRecognitionTask(std::move(pool)));
}

void FileRecognitionTask::cancel() { pool_->cancel(); }

bool FileRecognitionTask::finish() { return pool_->finish(); }

}  // namespace vantorel::linux_platform
