#include "platform/linux/speech/live_recognition_task.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/speech/file_recognition_task.h"
#include "platform/linux/speech/recognition_errors.h"
#include "platform/linux/text/model_text.h"
#include "platform/linux/text/speech_text.h"

namespace vantorel::linux_platform {
namespace {

constexpr double kSampleRate = 16000.0;
// The detector's window: fed one at a time, so that a pause is seen as soon
// as the detector can tell.
constexpr std::size_t kWindowSamples = 512;
// The detector says "speech" about this long after the speech began (its
// shortest speech and two windows); an utterance's audio starts this much
// before, until the detector gives the piece's own start.
constexpr double kLeadInSeconds = 0.6;

std::int64_t samplesOf(double seconds) { return static_cast<std::int64_t>(seconds * kSampleRate); }

// A decode of the utterance's last stretch starts this far before the end
// of the audio last heard whole, so that the two texts share a word or two.
constexpr double kTailOverlapSeconds = 1.0;
// Below this the utterance is heard whole every time: cheap enough.
constexpr double kShortestTailedSeconds = 3.0;
// Silence after audio cut where it stands. Measured beside two CPU hogs on
// two cores, stops during speech: without it, decodes that looped took up to
// 0.9 s on 1.8 s of audio.
constexpr double kCutPaddingSeconds = 0.3;

std::vector<std::string> splitWords(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at) words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// A word as the two decodes may both have written it: letters and digits,
// lower case ("Man?" and "man" meet).
std::string plain(const std::string& word) {
    std::string out;
    for (const unsigned char c : word)
        if (std::isalnum(c)) out.push_back(static_cast<char>(std::tolower(c)));
    return out;
}

}  // namespace

std::string splicedText(const std::string& earlier, const std::string& later) {
    const auto a = splitWords(earlier);
    const auto b = splitWords(later);
    std::size_t bestRun = 0, bestA = 0, bestB = 0;
    for (std::size_t i = a.size() > 8 ? a.size() - 8 : 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < std::min<std::size_t>(b.size(), 6); ++j) {
            std::size_t run = 0;
            while (i + run < a.size() && j + run < b.size() && !plain(a[i + run]).empty() &&
                   plain(a[i + run]) == plain(b[j + run]))
                ++run;
            // A later meeting wins a tie: the end of `earlier` is what repeats.
            if (run > 0 && run >= bestRun) {
                bestRun = run;
                bestA = i;
                bestB = j;
            }
        }
    }
    if (bestRun < 2) return "";
    // The shared words as the later decode, which heard them whole, wrote them.
    std::string text;
    for (std::size_t i = 0; i < bestA; ++i) text += (text.empty() ? "" : " ") + a[i];
    for (std::size_t j = bestB; j < b.size(); ++j) {
        std::string word = b[j];
        // The later decode began there and may have given its first word a
        // capital of its own ("would have Floated").
        if (j == bestB && bestA > 0 && std::islower(static_cast<unsigned char>(a[bestA][0])))
            word[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

namespace {

// How long the model takes to hear audio on this machine as it is now: wall
// seconds per second of audio, over the last decodes. A busy machine makes
// it grow, and the worker then gives up hearing an utterance whole again
// where that would come too late.
class DecodePace {
public:
    void record(double audioSeconds, double wallSeconds) {
        // Short decodes are mostly the decode's fixed cost.
        if (audioSeconds < 1.0) return;
        const double pace = wallSeconds / audioSeconds;
        perSecond_ = perSecond_ ? 0.7 * perSecond_ + 0.3 * pace : pace;
    }
    double secondsFor(double audioSeconds) const { return perSecond_ * audioSeconds; }

private:
    double perSecond_ = 0;  // 0: nothing heard yet
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Provisional words carry no duration, so that the session shows them
// without committing them.
RecognitionResult partialOf(RecognitionResult ended) {
    for (auto& segment : ended.bestTranscription.segments) segment.duration = 0;
    return ended;
}

}  // namespace

class LiveRecognitionTask::Worker : public std::enable_shared_from_this<Worker> {
public:
    Worker(std::shared_ptr<LiveAudioRequest> request, LiveRecognitionSettings settings, ResultHandler handler)
        : request_(std::move(request)), settings_(std::move(settings)), handler_(std::move(handler)) {}

    void engineLoaded(SpeechEngine* engine, const std::optional<Error>& error);
    void run();
    void cancel();
    bool finish();

private:
    // What the open utterance's audio was last heard as.
    struct Heard {
        std::int64_t end = 0;  // absolute sample
        std::string text;
        bool speechSince = false;
    };

    bool waitForEngine();
    bool hear(std::vector<float>& fresh, bool atEnd);
    bool accept(const float* samples, std::size_t count, std::size_t backlog);
    bool takePieces(std::size_t backlog, bool atEnd = false);
    bool hearToPause(std::size_t backlog, bool atEnd);
    bool openUtterance(std::int64_t start);
    bool showWhileSpeaking();
    bool showSoFar(std::int64_t end, bool givesWayAtEnd = false);
    std::int64_t tailStart() const;
    bool tailWillDo(std::int64_t end) const;
    std::optional<std::string> joinedWithTail(std::int64_t end, bool givesWayAtEnd = false);
    bool showWithTail(std::int64_t end);
    bool showPartial(const std::string& text, std::int64_t end);
    bool endUtterance(bool isFinal);
    std::optional<std::string> transcribe(std::int64_t from, std::int64_t to, bool givesWayAtEnd = false);
    std::optional<std::string> decodeUnlessAudioEnds(std::vector<float> audio, Error& error);
    void dropAudioBefore(std::int64_t sample);
    void deliver(std::optional<RecognitionResult> result, std::optional<Error> error);
    bool cancelled() const { return cancelled_.load(); }

    const std::shared_ptr<LiveAudioRequest> request_;
    const LiveRecognitionSettings settings_;
    ResultHandler handler_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finishing_{false};
    std::atomic<bool> ended_{false};  // the request's audio has all been taken

    std::mutex engineMutex_;
    SpeechEngine* engine_ = nullptr;  // guarded by engineMutex_ until known
    std::optional<Error> loadError_;  // guarded by engineMutex_
    bool engineKnown_ = false;        // guarded by engineMutex_

    // Worker thread only. Audio from absolute sample `audioStart_` on, up to
    // `total_` (all the detector was given).
    std::unique_ptr<VoiceActivity> detector_;
    std::vector<float> audio_;
    std::int64_t audioStart_ = 0;
    std::int64_t total_ = 0;
    bool open_ = false;
    std::int64_t utteranceStart_ = 0;
    std::int64_t speechEnd_ = -1;     // end of the utterance's last piece; -1: none yet
    std::int64_t committedEnd_ = 0;   // the next utterance starts after this
    std::int64_t lastHeardAt_ = 0;    // where the open utterance was last heard
    std::optional<Heard> heard_;
    bool heardSpeech_ = false;
    bool gaveWay_ = false;  // the last decode gave way to the end of the audio
    std::string lastPartial_;
    TextContinuation continuation_;
    DecodePace pace_;

    std::mutex deliveryLock_;  // held while the handler runs
    static thread_local Worker* delivering;
};

thread_local LiveRecognitionTask::Worker* LiveRecognitionTask::Worker::delivering = nullptr;

void LiveRecognitionTask::Worker::engineLoaded(SpeechEngine* engine, const std::optional<Error>& error) {
    {
        std::lock_guard lock(engineMutex_);
        engine_ = engine;
        loadError_ = error;
        engineKnown_ = true;
    }
    request_->wakeup()->ring();
}

// Keeps draining the request while the models load, so that capture never
// finds the ring full; what was drained is heard once they are there. False
// when the task is over.
bool LiveRecognitionTask::Worker::waitForEngine() {
    std::vector<std::int16_t> pulled;
    for (;;) {
        const auto seen = request_->wakeup()->current();
        if (cancelled()) return false;
        {
            std::lock_guard lock(engineMutex_);
            if (engineKnown_) {
                if (!engine_) {
                    deliver(std::nullopt, loadError_);
                    return false;
                }
                break;
            }
        }
        bool ended = false;
        if (auto problem = request_->drain(pulled, ended)) {
            deliver(std::nullopt, *problem);
            return false;
        }
        if (ended) ended_.store(true);
        // Rung by new audio, the end of the audio, the load and cancel.
        request_->wakeup()->waitPast(seen);
    }
    for (const auto sample : pulled) audio_.push_back(static_cast<float>(sample) / 32768.0f);
    Error refused;
    detector_ = engine_->voiceActivity({.threshold = 0.5f,
                                        .minSilenceSeconds = static_cast<float>(settings_.pauseSeconds),
                                        .minSpeechSeconds = 0.25f,
                                        .maxSpeechSeconds = static_cast<float>(settings_.longestUtteranceSeconds)},
                                       refused);
    if (!detector_) {
        deliver(std::nullopt, refused);
        return false;
    }
    return true;
}

void LiveRecognitionTask::Worker::run() {
    if (!waitForEngine()) return;
    // What came while the models loaded is heard first, as one backlog.
    std::vector<float> fresh;
    fresh.swap(audio_);
    if (!hear(fresh, ended_.load())) return;
    std::vector<std::int16_t> pulled;
    while (!ended_.load()) {
        const auto seen = request_->wakeup()->current();
        if (cancelled()) return;
        pulled.clear();
        bool ended = false;
        if (auto problem = request_->drain(pulled, ended)) return deliver(std::nullopt, *problem);
        fresh.clear();
        for (const auto sample : pulled) fresh.push_back(static_cast<float>(sample) / 32768.0f);
        if (ended) ended_.store(true);
        if (!hear(fresh, ended)) return;
        if (!ended && pulled.empty()) request_->wakeup()->waitPast(seen);
    }
}

// Gives `fresh` to the detector a window at a time; at the end of the
// audio, ends the open utterance as the final result. False once the task is
// over.
bool LiveRecognitionTask::Worker::hear(std::vector<float>& fresh, bool atEnd) {
    for (std::size_t at = 0; at < fresh.size(); at += kWindowSamples) {
        const std::size_t count = std::min(kWindowSamples, fresh.size() - at);
        if (!accept(fresh.data() + at, count, fresh.size() - at - count)) return false;
    }
    if (!atEnd) return !cancelled();
    detector_->flush();
    if (!takePieces(/*backlog=*/0, /*atEnd=*/true)) return false;
    return endUtterance(/*isFinal=*/true);
}

bool LiveRecognitionTask::Worker::accept(const float* samples, std::size_t count, std::size_t backlog) {
    audio_.insert(audio_.end(), samples, samples + count);
    detector_->accept(samples, count);
    total_ += static_cast<std::int64_t>(count);
    const bool inSpeech = detector_->inSpeech();
    if (inSpeech && !open_ && !openUtterance(total_ - samplesOf(kLeadInSeconds))) return false;
    if (inSpeech && heard_) heard_->speechSince = true;
    if (!takePieces(backlog)) return false;
    if (!open_) {
        // Between utterances only the lead-in of the next one is kept.
        dropAudioBefore(std::max(committedEnd_, total_ - samplesOf(kLeadInSeconds)));
        return !cancelled();
    }

    const std::int64_t length = total_ - utteranceStart_;
    if (length >= samplesOf(settings_.longestUtteranceSeconds)) {
        // Cut where it stands: the piece so far is the utterance.
        detector_->flush();
        if (!takePieces(backlog)) return false;
        return endUtterance(/*isFinal=*/false);
    }
    // A piece ends where its speech does, before the pause that ended it.
    if (!inSpeech && speechEnd_ >= 0 && total_ - speechEnd_ >= samplesOf(settings_.utteranceEndSeconds))
        return endUtterance(/*isFinal=*/false);

    // While the speaker goes on, the utterance so far now and then; not
    // while the worker is behind its speaker.
    const bool behind = static_cast<std::int64_t>(backlog) > samplesOf(settings_.mostBehindSeconds);
    const auto every = std::max(samplesOf(settings_.firstPartialSeconds),
                                static_cast<std::int64_t>(settings_.partialShareOfUtterance * double(length)));
    if (inSpeech && settings_.reportPartials && !behind && total_ - lastHeardAt_ >= every) return showWhileSpeaking();
    return !cancelled();
}

// The utterance so far, shown while the speaker goes on. Its decode gives way
// when the audio ends meanwhile (a stop): the final result is heard at once
// then, instead of after a partial text that nobody will see.
bool LiveRecognitionTask::Worker::showWhileSpeaking() {
    return tailWillDo(total_) ? showWithTail(total_) : showSoFar(total_, /*givesWayAtEnd=*/true);
}

// Hands out the stretches of speech the detector ended. Each is part of the
// open utterance, which is heard up to its end: the words up to the pause
// show, and the commit can use what was heard when the speaker does not go
// on.
bool LiveRecognitionTask::Worker::takePieces(std::size_t backlog, bool atEnd) {
    SpeechPiece piece;
    bool ended = false;
    while (detector_->next(piece)) {
        if (piece.samples.empty()) continue;
        const std::int64_t start = std::max(piece.startSample, committedEnd_);
        if (!open_ && !openUtterance(start)) return false;
        // The utterance keeps a lead-in before the detector's start, and the
        // guess made when the detector said "speech" when that began earlier
        // still.
        if (speechEnd_ < 0)
            utteranceStart_ = std::max({std::min(utteranceStart_, start - samplesOf(kPieceLeadInSeconds)),
                                        committedEnd_, audioStart_});
        speechEnd_ = std::max(speechEnd_, piece.startSample + static_cast<std::int64_t>(piece.samples.size()));
        ended = true;
    }
    if (!ended) return !cancelled();
    return hearToPause(backlog, atEnd);
}

// Hears the open utterance up to the pause (or the end of the audio) that
// just ended its last stretch. The words up to the pause show soonest from a
// decode of that stretch alone; the whole utterance is heard after it, for
// the commit (or the final result), when that can be done within
// `commitWithinSeconds` (`finalWithinSeconds`) of the speech's end. On a
// machine too busy for that, the joined text stands instead: a little
// accuracy is given up, never the time.
bool LiveRecognitionTask::Worker::hearToPause(std::size_t backlog, bool atEnd) {
    const auto started = std::chrono::steady_clock::now();
    // Audio after the speech's end that is here already.
    const double lateBy = double(total_ - speechEnd_ + static_cast<std::int64_t>(backlog)) / kSampleRate;
    const double budget = atEnd ? settings_.finalWithinSeconds : settings_.commitWithinSeconds;
    const double wholeSeconds = double(speechEnd_ - utteranceStart_) / kSampleRate;
    const auto wholeInTime = [&] { return lateBy + secondsSince(started) + pace_.secondsFor(wholeSeconds) <= budget; };
    const bool showFirst = settings_.reportPartials && !atEnd;
    bool joinedStands = false;
    if (tailWillDo(speechEnd_) && (showFirst || !wholeInTime())) {
        auto joined = joinedWithTail(speechEnd_);
        if (!joined) return false;
        if (!joined->empty()) {
            if (showFirst && !showPartial(*joined, speechEnd_)) return false;
            // The joined text is what was heard up to the pause now.
            if (!wholeInTime()) return !cancelled();
            joinedStands = true;
        }
    }
    // Where the joined text stands, hearing the whole again only betters it,
    // and a stop need not wait for that.
    return showSoFar(speechEnd_, /*givesWayAtEnd=*/joinedStands);
}

bool LiveRecognitionTask::Worker::openUtterance(std::int64_t start) {
    open_ = true;
    utteranceStart_ = std::max({start, committedEnd_, audioStart_});
    speechEnd_ = -1;
    // Counted from when the detector said "speech": a model given a fraction
    // of a word makes one up ("1000 people" for the "pe" of "people").
    lastHeardAt_ = total_;
    heard_.reset();
    return !cancelled();
}

// Hears the open utterance up to `end`; shows it as a partial when asked for.
bool LiveRecognitionTask::Worker::showSoFar(std::int64_t end, bool givesWayAtEnd) {
    auto text = transcribe(utteranceStart_, end, givesWayAtEnd);
    if (!text) return gaveWay_ && !cancelled();
    lastHeardAt_ = total_;
    heard_ = Heard{end, *text, false};
    if (!settings_.reportPartials) return !cancelled();
    return showPartial(*text, end);
}

std::int64_t LiveRecognitionTask::Worker::tailStart() const {
    return std::max(utteranceStart_, heard_->end - samplesOf(kTailOverlapSeconds));
}

// A long utterance heard whole before: its last stretch, if that is at most
// half of it, is heard alone and joined to what was heard before.
bool LiveRecognitionTask::Worker::tailWillDo(std::int64_t end) const {
    if (!heard_ || end - utteranceStart_ < samplesOf(kShortestTailedSeconds)) return false;
    return 2 * (end - tailStart()) <= end - utteranceStart_;
}

// The open utterance up to `end`: its last stretch heard alone, joined to
// what was heard before, which it then stands for. Empty when the two do not
// join; nothing on an error, which has been delivered, or when the decode
// gave way to the end of the audio.
std::optional<std::string> LiveRecognitionTask::Worker::joinedWithTail(std::int64_t end, bool givesWayAtEnd) {
    auto tail = transcribe(tailStart(), end, givesWayAtEnd);
    if (!tail) return std::nullopt;
    lastHeardAt_ = total_;
    std::string text = splicedText(heard_->text, *tail);
    if (!text.empty()) heard_ = Heard{end, text, false};
    return text;
}

bool LiveRecognitionTask::Worker::showWithTail(std::int64_t end) {
    auto text = joinedWithTail(end, /*givesWayAtEnd=*/true);
    if (!text) return gaveWay_ && !cancelled();
    if (text->empty()) return !cancelled();  // the whole is heard next time
    return showPartial(*text, end);
}

// Shows `text`, the open utterance up to `end`, unless it shows already.
bool LiveRecognitionTask::Worker::showPartial(const std::string& text, std::int64_t end) {
    auto result = partialOf(pieceUtterance(text, double(end - utteranceStart_) / kSampleRate));
    continuation_.continueText(result);
    if (result.bestTranscription.formattedString.empty() || result.bestTranscription.formattedString == lastPartial_)
        return !cancelled();
    lastPartial_ = result.bestTranscription.formattedString;
    deliver(std::move(result), std::nullopt);
    return !cancelled();
}

// Commits the open utterance (its text with durations), or, at the end of
// the audio, delivers it as the final result.
bool LiveRecognitionTask::Worker::endUtterance(bool isFinal) {
    std::optional<RecognitionResult> result;
    if (open_) {
        const std::int64_t end = speechEnd_ >= 0 ? speechEnd_ : total_;
        // What was heard at the last pause stands when nothing was said since.
        std::optional<std::string> text;
        if (heard_ && heard_->end >= end && !heard_->speechSince)
            text = heard_->text;
        else
            text = transcribe(utteranceStart_, end);
        if (!text) return false;
        result = pieceUtterance(*text, double(end - utteranceStart_) / kSampleRate);
        open_ = false;
        committedEnd_ = end;
        heard_.reset();
        lastPartial_.clear();
        dropAudioBefore(std::max(committedEnd_, total_ - samplesOf(kLeadInSeconds)));
    }
    if (!isFinal) {
        if (!result || result->bestTranscription.segments.empty()) return !cancelled();
        heardSpeech_ = true;
        continuation_.continueText(*result);
        deliver(std::move(result), std::nullopt);
        return !cancelled();
    }
    if (!result) result.emplace();
    if (!result->bestTranscription.segments.empty()) heardSpeech_ = true;
    if (!heardSpeech_) {
        deliver(std::nullopt, noSpeechError());
        return false;
    }
    result->isFinal = true;
    continuation_.continueText(*result);
    deliver(std::move(result), std::nullopt);
    return false;
}

// The model's text of the audio from `from` to `to`, without a loop at its
// end. Nothing on an error, which has been delivered; or, for a decode that
// `givesWayAtEnd`, when the audio ended before it did (`gaveWay_`).
std::optional<std::string> LiveRecognitionTask::Worker::transcribe(std::int64_t from, std::int64_t to,
                                                                   bool givesWayAtEnd) {
    gaveWay_ = false;
    from = std::max(from, audioStart_);
    to = std::min(to, total_);
    if (to <= from) return std::string();
    if (givesWayAtEnd && request_->audioEnding()) {
        gaveWay_ = true;
        return std::nullopt;
    }
    Error error;
    const auto t0 = std::chrono::steady_clock::now();
    // Audio with no pause heard after it (up to the newest sample, or a
    // stretch the detector was made to end there, at a stop) may end inside
    // a word; the model, given it bare, tends to say the cut word over and
    // over to its token limit, which is slow and wrong. Some silence after
    // it ends it cleanly.
    std::vector<float> padded(audio_.begin() + (from - audioStart_), audio_.begin() + (to - audioStart_));
    if (total_ - to < samplesOf(settings_.pauseSeconds / 2))
        padded.resize(padded.size() + static_cast<std::size_t>(samplesOf(kCutPaddingSeconds)), 0.0f);
    auto text = givesWayAtEnd ? decodeUnlessAudioEnds(std::move(padded), error)
                              : engine_->transcribe(padded.data(), padded.size(), error);
    if (gaveWay_) return std::nullopt;
    // Without the loop the model may have fallen into at the end, before it
    // is joined to anything or shown.
    if (text) *text = withoutRepeatedEnding(*text);
    pace_.record(double(to - from) / kSampleRate, secondsSince(t0));
    if (!text) deliver(std::nullopt, error);
    return text;
}

// Decodes `audio` on a thread of its own, and waits for it unless the audio
// ends (or the task is cancelled) first: the decode can not be interrupted,
// so it is left to finish alone, and its text is dropped. The engine is
// never destroyed and the audio is the thread's own, so nothing it uses
// goes away under it.
std::optional<std::string> LiveRecognitionTask::Worker::decodeUnlessAudioEnds(std::vector<float> audio,
                                                                              Error& error) {
    struct Outcome {
        std::mutex lock;
        bool done = false;  // guarded by lock, as the two below
        std::optional<std::string> text;
        Error error;
    };
    auto outcome = std::make_shared<Outcome>();
    const auto wakeup = request_->wakeup();
    std::thread([outcome, wakeup, engine = engine_, audio = std::move(audio)] {
        Error failure;
        auto text = engine->transcribe(audio.data(), audio.size(), failure);
        {
            std::lock_guard lock(outcome->lock);
            outcome->text = std::move(text);
            outcome->error = std::move(failure);
            outcome->done = true;
        }
        wakeup->ring();
    }).detach();
    for (;;) {
        const auto seen = wakeup->current();
        {
            std::lock_guard lock(outcome->lock);
            if (outcome->done) {
                error = outcome->error;
                return std::move(outcome->text);
            }
        }
        if (request_->audioEnding() || cancelled()) {
            gaveWay_ = true;
            return std::nullopt;
        }
        wakeup->waitPast(seen);
    }
}

void LiveRecognitionTask::Worker::dropAudioBefore(std::int64_t sample) {
    if (sample <= audioStart_) return;
    const auto drop = std::min<std::int64_t>(sample - audioStart_, static_cast<std::int64_t>(audio_.size()));
    audio_.erase(audio_.begin(), audio_.begin() + drop);
    audioStart_ += drop;
}

void LiveRecognitionTask::Worker::deliver(std::optional<RecognitionResult> result, std::optional<Error> error) {
    std::lock_guard lock(deliveryLock_);
    if (cancelled()) return;
    delivering = this;
    handler_(std::move(result), std::move(error));
    delivering = nullptr;
}

void LiveRecognitionTask::Worker::cancel() {
    cancelled_.store(true);
    request_->wakeup()->ring();
    // Wait out a delivery in progress, unless we are inside it.
    if (delivering != this) std::lock_guard wait(deliveryLock_);
}

bool LiveRecognitionTask::Worker::finish() {
    if (finishing_.exchange(true)) return false;
    const bool wasEnded = ended_.load();
    request_->endAudio();
    return !wasEnded;
}

std::shared_ptr<LiveRecognitionTask> LiveRecognitionTask::start(SharedSpeechEngine& engine,
                                                                std::shared_ptr<LiveAudioRequest> request,
                                                                LiveRecognitionSettings settings,
                                                                ResultHandler handler) {
    auto worker = std::make_shared<Worker>(std::move(request), std::move(settings), std::move(handler));
    // Detached: it keeps the worker alive and ends on its own once the task
    // is over; the process may exit while it runs.
    std::thread([worker] { worker->run(); }).detach();
    engine.whenLoaded([worker](SpeechEngine* loaded, const std::optional<Error>& error) {
        worker->engineLoaded(loaded, error);
    });
    return std::shared_ptr<LiveRecognitionTask>(new LiveRecognitionTask(std::move(worker)));
}

void LiveRecognitionTask::cancel() { worker_->cancel(); }

bool LiveRecognitionTask::finish() { return worker_->finish(); }

}  // namespace vantorel::linux_platform
