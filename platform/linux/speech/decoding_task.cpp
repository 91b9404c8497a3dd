#include "platform/linux/speech/decoding_task.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "platform/linux/adaptation/decoder_transform.h"
#include "platform/linux/adaptation/utterance_replay.h"
#include "platform/linux/speech/keeping_pace.h"
#include "platform/linux/speech/recognition_errors.h"
#include "platform/linux/text/speech_text.h"

namespace vantorel::linux_platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Samples of the second hearing per round of the worker, which drains its
// source between rounds: a stop is noticed within about that much decoding.
constexpr std::size_t kReplaySliceSamples = 4800;
// The front end is saved after an ended utterance at most once per this much
// audio, and at the end of the audio.
constexpr std::size_t kSaveEverySamples = 16000 * 10;
// A search's passes at the end of an utterance against the time of its first
// pass over the same speech, until measured (measured on recorded speech:
// about 0.4 for the live full search; the quick one runs no flat pass).
constexpr double kUnmeasuredEndPassShare = 0.5;
// A hypothesis whose last word ended this many frames before its end: the
// speaker has paused.
constexpr int kPausedFrames = 10;

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The written tokens as one result, a segment each. Provisional words (a
// hypothesis still growing) carry no duration, so that the session does not
// commit them.
RecognitionResult resultOf(const std::vector<WrittenToken>& tokens, bool provisional, bool isFinal) {
    RecognitionResult result;
    result.isFinal = isFinal;
    result.bestTranscription.formattedString = joinTokens(tokens);
    for (const auto& token : tokens)
        result.bestTranscription.segments.push_back({token.text, provisional ? 0.0 : token.seconds});
    return result;
}

// The dictionary's phones of a word as the decoder spelt it (with its
// variant, "read(2)"; fillers too), for the channel adaptation. Sentence
// marks and silence are the aligner's own.
void addPronunciation(ps_decoder_t* decoder, const char* word, std::vector<std::string>& out) {
    const std::string_view name(word);
    if (name == "<s>" || name == "</s>" || name == "<sil>") return;
    char* phones = ps_lookup_word(decoder, word);
    if (!phones) return;
    out.emplace_back(phones);
    ckd_free(phones);
}

}  // namespace

class DecodingTask::Worker {
public:
    Worker(SharedDecoder& decoder, std::unique_ptr<AudioSource> source, std::shared_ptr<Wakeup> wakeup,
           DecodingSettings settings, ResultHandler handler)
        : decoder_(decoder),
          source_(std::move(source)),
          wakeup_(std::move(wakeup)),
          settings_(settings),
          handler_(std::move(handler)),
          replay_(settings.hearUtterancesAgain, settings.chunkSamples),
          pace_(settings.pace) {}

    void run();

    void cancel() {
        cancelled_.store(true);
        wakeup_->ring();
        // Wait out a delivery in progress, unless we are inside it.
        if (currentWorker != this) std::lock_guard guard(deliveryLock_);
    }

    // True unless the source had come to its end already.
    bool finish() {
        finishRequested_.store(true);
        wakeup_->ring();
        return !sourceReadToEnd_.load();
    }

private:
    using Words = std::vector<HeardWord>;

    std::size_t readAhead() const {
        return decoding_ ? settings_.readAheadSamples : std::max(settings_.readAheadSamples, settings_.primeSamples);
    }
    void startDecoding();
    bool decodeAvailable(bool sourceEnded);
    void letGoOfDecodedAudio();
    void openUtterance();
    void decodeChunk(const std::int16_t* samples, std::size_t count);
    void checkPartial();
    void showPartial(const Words& words);
    void endUtterance();
    void endOfAudio();
    bool endPassFits();
    double& endPassShare() { return endPassShares_[static_cast<std::size_t>(search_)]; }
    bool speakerPaused();
    void commitHypothesis();
    void utteranceDone(const Words& words, bool endsAudio);
    void startNextUtterance();
    Words utteranceWords();
    void deliverWords(const Words& words, bool utteranceEnded, bool isFinal);
    void deliver(std::optional<RecognitionResult> result, std::optional<Error> error);

    // Live audio: the input source's saved front end, and the second hearing
    // of each utterance.
    void restoreSavedFrontEnd();
    void saveFrontEnd(bool atEndOfAudio);
    bool startReplay(const Words& firstPass, bool endsAudio);
    void continueReplay(std::size_t waitingSamples);
    void endReplay(bool heardAgain);
    double stopBudgetSeconds(bool speakerPaused) const;
    bool fitsBeforeStopDeadline(double seconds, double budget) const;

    // Live audio: the model's means adapted to the input source.
    bool mayStartDecoding(bool sourceEnded) const;
    void startAdaptation();
    void keepForAdaptation(const std::int16_t* samples, std::size_t count);
    void takeTrialMeans(const std::vector<std::string>& firstPassPronunciations);
    void takeStandingMeans();
    void takeMeans(const std::optional<std::string>& transform);
    bool setMeans(const std::optional<std::string>& transform);
    void offerToAdaptation();
    void offerToAdaptation(const FrontEndState& atStart, std::vector<std::string> pronunciations);
    std::vector<std::string> decoderPronunciations();
    void takeAdaptationChange();
    void saveAdaptation();
    void finishAdaptation();
    void handBackModelMeans();

    // Keeping pace with a live source.
    Search searchForNextUtterance() const;
    bool behind() const;

    std::size_t position() const { return audioStart_ + decoded_; }  // of the next sample to decode
    std::size_t waiting() const { return audio_.size() - decoded_; }

    static thread_local Worker* currentWorker;

    SharedDecoder& decoder_;
    std::unique_ptr<AudioSource> source_;
    std::shared_ptr<Wakeup> wakeup_;
    const DecodingSettings settings_;
    ResultHandler handler_;

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> finishRequested_{false};
    std::atomic<bool> sourceReadToEnd_{false};
    std::mutex deliveryLock_;  // held while the handler runs

    // Worker thread only.
    ps_decoder_t* ps_ = nullptr;
    bool decoding_ = false;       // the first utterance was started
    bool utteranceOpen_ = false;  // between ps_start_utt and ps_end_utt
    bool inSpeech_ = false;       // voice activity started the current utterance
    bool heardSpeech_ = false;    // in this task, ever
    std::size_t sinceCheck_ = 0;
    std::string lastPartial_;
    bool audioDone_ = false;  // the last result (or the no-speech error) is out
    std::optional<SteadyClock::time_point> endSeenAt_;  // the end of the audio, first seen
    // The audio read and not yet let go of: audio_[0] is the task's sample
    // number audioStart_, and decoded_ of it went to the decoder.
    std::vector<std::int16_t> audio_;
    std::size_t audioStart_ = 0;
    std::size_t decoded_ = 0;
    std::optional<std::size_t> savedAt_;  // position() at the last save
    bool frontEndUnsaved_ = false;        // an utterance ended since the last save
    UtteranceReplay replay_;
    Words heldWords_;               // the first pass's, while the second runs
    bool replayEndsAudio_ = false;  // the utterance heard again is the last one
    bool cutOffMidWord_ = false;    // the end of a live source came in the middle of a word
    std::unique_ptr<ChannelAdaptation> adaptation_;
    bool meansTransformed_ = false;
    std::optional<std::string> standingTransform_;  // the adaptation's choice for the decoder, when a transform
    bool hearingWithTrialMeans_ = false;            // the second hearing has the means an utterance would teach
    std::vector<std::int16_t> utteranceAudio_;  // the open utterance's, for the adaptation
    bool utteranceTooLong_ = false;             // to learn from
    FrontEndState utteranceStartState_;         // the front end as the open utterance began
    // The first pass's reading of the utterance heard again, which the
    // adaptation learns from when the second hearing is given up.
    FrontEndState firstPassStartState_;
    std::vector<std::string> firstPassPronunciations_;
    PaceKeeper pace_;
    TextContinuation continuation_;
    std::array<double, 2> endPassShares_{kUnmeasuredEndPassShare, kUnmeasuredEndPassShare};  // by search
    // The open utterance.
    Search search_ = Search::full;
    double utteranceSearchSeconds_ = 0;  // the first pass over its speech
};

thread_local DecodingTask::Worker* DecodingTask::Worker::currentWorker = nullptr;

void DecodingTask::Worker::run() {
    currentWorker = this;
    bool sourceEnded = false;
    for (;;) {
        const auto seen = wakeup_->current();
        if (cancelled_.load()) break;
        bool progressed = false;
        if (finishRequested_.load()) sourceEnded = true;

        if (!sourceEnded && (settings_.liveSource || waiting() < readAhead())) {
            Error error;
            switch (source_->pull(audio_, error)) {
                case AudioSource::Pull::audio: progressed = true; break;
                case AudioSource::Pull::idle: break;
                case AudioSource::Pull::ended:
                    sourceEnded = true;
                    sourceReadToEnd_.store(true);
                    progressed = true;
                    break;
                case AudioSource::Pull::failed: deliver(std::nullopt, error); goto done;
            }
        }
        if (sourceEnded && !endSeenAt_) endSeenAt_ = SteadyClock::now();

        if (!ps_) {
            auto attempt = decoder_.tryAcquire(wakeup_);
            if (attempt.error) {
                deliver(std::nullopt, attempt.error);
                goto done;
            }
            if (attempt.decoder) {
                ps_ = attempt.decoder;
                progressed = true;
                restoreSavedFrontEnd();  // before any audio is decoded
            }
        }
        if (ps_ && !decoding_ && mayStartDecoding(sourceEnded)) {
            startDecoding();
            progressed = true;
        }

        if (decoding_) {
            if (replay_.running()) {
                continueReplay(waiting());
                progressed = true;
            }
            if (!replay_.running() && decodeAvailable(sourceEnded)) progressed = true;
            letGoOfDecodedAudio();
            if (!cancelled_.load() && sourceEnded && waiting() == 0 && !replay_.running() && !audioDone_)
                endOfAudio();
            if (audioDone_) break;
        }
        if (!progressed) wakeup_->waitPast(seen);
    }
done:
    adaptation_.reset();
    if (ps_) {
        if (utteranceOpen_) ps_end_utt(ps_);
        handBackModelMeans();
        decoder_.release(ps_);
        ps_ = nullptr;
    }
    source_.reset();
}

// Nothing has been decoded yet: the audio read so far is all of it from the
// start.
void DecodingTask::Worker::startDecoding() {
    if (settings_.primeSamples > 0)
        primeFrontEnd(ps_, audio_.data(), std::min(audio_.size(), settings_.primeSamples));
    startAdaptation();
    openUtterance();
    decoding_ = true;
}

// About a second of audio per round, so that a live source keeps being
// drained while a backlog is decoded. True when something was decoded.
bool DecodingTask::Worker::decodeAvailable(bool sourceEnded) {
    bool decodedAny = false;
    std::size_t budget = 16000;
    while (budget > 0 && !cancelled_.load() && !replay_.running()) {
        const std::size_t count = std::min(settings_.chunkSamples, waiting());
        if (count == 0 || (count < settings_.chunkSamples && !sourceEnded)) break;
        const std::int16_t* chunk = audio_.data() + decoded_;
        decoded_ += count;
        decodeChunk(chunk, count);
        decodedAny = true;
        budget -= std::min(budget, count);
    }
    return decodedAny;
}

void DecodingTask::Worker::letGoOfDecodedAudio() {
    const std::size_t done = position() - audioStart_;
    if (done < (1u << 16)) return;
    audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(done));
    audioStart_ += done;
    decoded_ -= done;
}

void DecodingTask::Worker::openUtterance() {
    search_ = startUtterance(ps_, searchForNextUtterance(), decoder_.configuration().quick);
    utteranceOpen_ = true;
    utteranceSearchSeconds_ = 0;
    if (adaptation_) {
        utteranceAudio_.clear();
        utteranceTooLong_ = false;
        utteranceStartState_ = frontEndStateOf(ps_);
    }
}

void DecodingTask::Worker::decodeChunk(const std::int16_t* samples, std::size_t count) {
    // The same steps as the engine's own command-line decoder, so that
    // utterances split where they split there.
    const auto started = SteadyClock::now();
    ps_process_raw(ps_, samples, count, FALSE, FALSE);
    const double seconds = secondsSince(started);
    if (adaptation_) keepForAdaptation(samples, count);
    const bool inSpeech = ps_get_in_speech(ps_) != 0;
    replay_.record(samples, count, inSpeech, seconds);
    if (inSpeech || inSpeech_) {
        // Outside speech the decoder searches nothing: only speech tells the pace.
        pace_.measured(search_, seconds, count);
        utteranceSearchSeconds_ += seconds;
    }
    if (inSpeech && !inSpeech_) {
        inSpeech_ = true;
        heardSpeech_ = true;
        sinceCheck_ = 0;
    }
    if (!inSpeech && inSpeech_) {
        // After a stop, an utterance whose passes at its end do not fit goes
        // on through the pause: what it holds then is final at the end.
        if (!endSeenAt_ || endPassFits()) endUtterance();
    } else if (inSpeech_ && settings_.reportPartials) {
        sinceCheck_ += count;
        if (sinceCheck_ >= settings_.partialEverySamples) {
            sinceCheck_ = 0;
            checkPartial();
        }
    }
}

void DecodingTask::Worker::checkPartial() { showPartial(utteranceWords()); }

void DecodingTask::Worker::showPartial(const Words& words) {
    auto result = resultOf(writeWords(words, settings_.punctuate, false), true, false);
    if (settings_.continuesText) continuation_.continueText(result);
    if (result.bestTranscription.formattedString == lastPartial_) return;
    lastPartial_ = result.bestTranscription.formattedString;
    deliver(std::move(result), std::nullopt);
}

void DecodingTask::Worker::endUtterance() {
    const auto started = SteadyClock::now();
    ps_end_utt(ps_);
    if (utteranceSearchSeconds_ > 0.05) {
        const double share = secondsSince(started) / utteranceSearchSeconds_;
        endPassShare() += 0.5 * (share - endPassShare());
    }
    utteranceOpen_ = false;
    frontEndUnsaved_ = true;
    saveFrontEnd(false);
    saveAdaptation();
    const auto words = utteranceWords();
    // Not on a machine that is behind already: the second hearing holds up
    // the words spoken meanwhile.
    if (search_ == Search::full && !behind() && startReplay(words, false)) return;
    replay_.skip();
    utteranceDone(words, false);
}

void DecodingTask::Worker::endOfAudio() {
    cutOffMidWord_ = settings_.liveSource && inSpeech_ && !speakerPaused();
    if (inSpeech_ && !endPassFits()) {
        commitHypothesis();
        return;
    }
    ps_end_utt(ps_);
    utteranceOpen_ = false;
    if (inSpeech_) frontEndUnsaved_ = true;
    // Saved before the final result: the session may end the process as
    // soon as it has that result.
    saveFrontEnd(true);
    if (inSpeech_) {
        const auto words = utteranceWords();
        // A stop wants the words at once, not after a second hearing.
        if (search_ == Search::full && fitsBeforeStopDeadline(replay_.expectedSeconds(), settings_.stopBudgetSeconds) &&
            startReplay(words, true))
            return;
        utteranceDone(words, true);
        return;
    }
    if (heardSpeech_) {
        finishAdaptation();
        deliverWords({}, true, true);
    } else {
        deliver(std::nullopt, noSpeechError());
    }
    audioDone_ = true;
}

// A live task's passes at the end of an utterance take two fifths to two
// thirds of its first pass again, all at once: after a stop, only when they
// fit before the final result is due.
bool DecodingTask::Worker::endPassFits() {
    if (!settings_.liveSource) return true;
    return fitsBeforeStopDeadline(endPassShare() * utteranceSearchSeconds_, stopBudgetSeconds(speakerPaused()));
}

// The open utterance's hypothesis ends in silence: its last word ended a
// while before the last frame it covers.
bool DecodingTask::Worker::speakerPaused() {
    int lastWordEnd = -1, lastEnd = -1;
    for (ps_seg_t* segment = ps_seg_iter(ps_); segment; segment = ps_seg_next(segment)) {
        int first = 0, last = 0;
        ps_seg_frames(segment, &first, &last);
        lastEnd = std::max(lastEnd, last);
        const char* word = ps_seg_word(segment);
        if (word && !isFillerToken(word)) lastWordEnd = last;
    }
    return lastEnd - lastWordEnd >= kPausedFrames;
}

// The open utterance's words as the first pass has them now are final; the
// utterance itself is ended once the result is out (the worker's last step).
void DecodingTask::Worker::commitHypothesis() {
    frontEndUnsaved_ = true;
    saveFrontEnd(true);
    const auto words = utteranceWords();
    replay_.skip();
    utteranceDone(words, true);
}

void DecodingTask::Worker::utteranceDone(const Words& words, bool endsAudio) {
    offerToAdaptation();
    if (endsAudio) {
        finishAdaptation();
        deliverWords(words, true, true);
        audioDone_ = true;
        return;
    }
    // An utterance that came to nothing is reported only to take back a
    // partial text shown for it.
    if (!words.empty() || !lastPartial_.empty()) deliverWords(words, true, false);
    startNextUtterance();
}

void DecodingTask::Worker::startNextUtterance() {
    lastPartial_.clear();
    inSpeech_ = false;
    takeAdaptationChange();
    openUtterance();
}

void DecodingTask::Worker::restoreSavedFrontEnd() {
    if (!settings_.frontEndFile) return;
    const auto saved = settings_.frontEndFile->load(frontEndStateOf(ps_).mean.size());
    if (!saved) return;
    restoreFrontEndState(ps_, *saved);
}

// Right after an utterance has ended, when the state holds all of it.
void DecodingTask::Worker::saveFrontEnd(bool atEndOfAudio) {
    if (!settings_.frontEndFile || !frontEndUnsaved_) return;
    if (!atEndOfAudio && savedAt_ && position() - *savedAt_ < kSaveEverySamples) return;
    // A failed save costs only the next dictation's head start: not retried.
    // Inside an utterance the mean is still the one its start had.
    const auto state = frontEndStateOf(ps_);
    settings_.frontEndFile->save(utteranceOpen_ ? state.withCurrentMean() : state);
    frontEndUnsaved_ = false;
    savedAt_ = position();
}

// The text on show stays as the first pass last showed it while the second
// pass runs (its words after the passes at the utterance's end would change
// it only to be changed again); the text that is committed is the second
// pass's, or those words when the second pass cannot finish in time.
bool DecodingTask::Worker::startReplay(const Words& firstPass, bool endsAudio) {
    auto firstPassPronunciations = decoderPronunciations();
    // Not for the last utterance: a stop wants its words soon.
    if (!endsAudio && replay_.canStart()) takeTrialMeans(firstPassPronunciations);
    if (!replay_.start(ps_)) return false;
    // The words the adaptation gets are the second pass's, heard with the
    // front end primed with the utterance.
    if (adaptation_) {
        firstPassStartState_ = std::exchange(utteranceStartState_, frontEndStateOf(ps_));
        firstPassPronunciations_ = std::move(firstPassPronunciations);
    }
    utteranceOpen_ = true;
    heldWords_ = firstPass;
    replayEndsAudio_ = endsAudio;
    return true;
}

void DecodingTask::Worker::continueReplay(std::size_t waitingSamples) {
    const double waiting = replay_.secondsFor(waitingSamples);
    const bool fits = endSeenAt_ ? fitsBeforeStopDeadline(replay_.remainingSeconds() + waiting, settings_.stopBudgetSeconds)
                                 : waiting <= settings_.replayMostWaitSeconds;
    if (!fits) {
        endReplay(false);
        return;
    }
    if (replay_.advance(ps_, kReplaySliceSamples)) endReplay(true);
}

void DecodingTask::Worker::endReplay(bool heardAgain) {
    const Words words = heardAgain ? utteranceWords() : heldWords_;
    // The decoder's words are then the unfinished second pass's. A user who
    // stops soon after speaking gives up the last utterance's second
    // hearing: the first one still teaches the adaptation.
    if (!heardAgain) offerToAdaptation(firstPassStartState_, std::move(firstPassPronunciations_));
    firstPassPronunciations_ = {};
    replay_.finish(ps_);
    takeStandingMeans();
    utteranceOpen_ = false;
    heldWords_ = {};
    utteranceDone(words, replayEndsAudio_);
}

// A speaker who had paused has said the utterance whole, and waits for its
// best words a little longer; one stopped mid-word wants the words as they
// stand.
double DecodingTask::Worker::stopBudgetSeconds(bool speakerPaused) const {
    return speakerPaused ? std::max(settings_.stopBudgetSeconds, settings_.pausedStopBudgetSeconds)
                         : settings_.stopBudgetSeconds;
}

bool DecodingTask::Worker::fitsBeforeStopDeadline(double seconds, double budget) const {
    return endSeenAt_ && secondsSince(*endSeenAt_) + seconds <= budget;
}

// A live task learns about its source from its first audio on, when the
// source's format is known: a transform learnt in another format is not
// taken.
bool DecodingTask::Worker::mayStartDecoding(bool sourceEnded) const {
    if (sourceEnded) return true;
    if (audio_.size() < settings_.primeSamples) return false;
    return !settings_.channelAdaptation || !audio_.empty();
}

void DecodingTask::Worker::startAdaptation() {
    if (!settings_.channelAdaptation) return;
    const SourceFormat format = source_->format();
    if (!format.known()) return;
    adaptation_ = ChannelAdaptation::start(*settings_.channelAdaptation, format, featureStreamsOf(ps_));
    if (const auto& transform = adaptation_->initialTransform()) takeMeans(transform);
}

void DecodingTask::Worker::keepForAdaptation(const std::int16_t* samples, std::size_t count) {
    if (utteranceTooLong_) return;
    if (utteranceAudio_.size() + count > ChannelAdaptation::kMostUtteranceSamples) {
        utteranceTooLong_ = true;
        utteranceAudio_ = {};
        return;
    }
    utteranceAudio_.insert(utteranceAudio_.end(), samples, samples + count);
}

// Every ended utterance, with or without words, with the phones of the
// words the decoder chose (fillers too): the adaptation's front end follows
// the decoder's through all of them (all but those too long to learn from).
void DecodingTask::Worker::offerToAdaptation() {
    offerToAdaptation(utteranceStartState_, decoderPronunciations());
}

void DecodingTask::Worker::offerToAdaptation(const FrontEndState& atStart, std::vector<std::string> pronunciations) {
    if (!adaptation_ || utteranceTooLong_ || utteranceAudio_.empty()) return;
    adaptation_->heard({std::move(utteranceAudio_), atStart, std::move(pronunciations)});
    utteranceAudio_ = {};
}

std::vector<std::string> DecodingTask::Worker::decoderPronunciations() {
    std::vector<std::string> pronunciations;
    if (!adaptation_) return pronunciations;
    for (ps_seg_t* segment = ps_seg_iter(ps_); segment; segment = ps_seg_next(segment))
        if (const char* word = ps_seg_word(segment)) addPronunciation(ps_, word, pronunciations);
    return pronunciations;
}

// Between utterances: the decoder takes a new transform, or goes back to
// the model's own means, as the adaptation has decided meanwhile.
void DecodingTask::Worker::takeAdaptationChange() {
    if (!adaptation_) return;
    if (const auto change = adaptation_->takeChange()) takeMeans(change->transform);
}

// The adaptation's choice for the decoder from now on.
void DecodingTask::Worker::takeMeans(const std::optional<std::string>& transform) {
    if (setMeans(transform)) standingTransform_ = transform;
}

// The decoder's means become the model's transformed by `transform`, or
// the model's own. False when a transform could not be handed over (the
// means are as they were).
bool DecodingTask::Worker::setMeans(const std::optional<std::string>& transform) {
    if (!transform) {
        handBackModelMeans();
        return true;
    }
    if (!applyMeanTransform(ps_, *transform)) return false;
    meansTransformed_ = true;
    return true;
}

// An utterance heard again with a transform that includes what it teaches
// hears its own words better than with one that does not (adaptation_offline
// with TRIAL=1, clip after clip: band-limited speech 0.81x the word errors
// of no adaptation on the tuning speakers, 0.76x held out, against 0.84x and
// 0.80x without the trial). The learning itself comes from the second
// hearing's words, which are better ones.
void DecodingTask::Worker::takeTrialMeans(const std::vector<std::string>& firstPassPronunciations) {
    if (!adaptation_ || utteranceTooLong_ || utteranceAudio_.empty() || firstPassPronunciations.empty()) return;
    const auto change = adaptation_->tryOut(
        {utteranceAudio_, utteranceStartState_, firstPassPronunciations},
        std::chrono::milliseconds(static_cast<long>(settings_.mostTrialWaitSeconds * 1000)));
    // What the utterances before taught, learnt while the first pass ran or
    // the trial waited, comes first.
    takeAdaptationChange();
    if (change && setMeans(change->transform)) hearingWithTrialMeans_ = true;
}

void DecodingTask::Worker::takeStandingMeans() {
    if (!hearingWithTrialMeans_) return;
    hearingWithTrialMeans_ = false;
    setMeans(standingTransform_);
}

// Saved with the front end, before the final result; written only when the
// adaptation has learnt something since.
void DecodingTask::Worker::saveAdaptation() {
    if (adaptation_) adaptation_->save();
}

// Before the final result, after which the process may end at once. A
// speaker stopped mid-word wants the words at once, and the words of a cut
// utterance teach little.
void DecodingTask::Worker::finishAdaptation() {
    if (!adaptation_) return;
    if (!cutOffMidWord_) {
        adaptation_->finishLearning(
            std::chrono::milliseconds(static_cast<long>(settings_.mostLearningWaitSeconds * 1000)));
    }
    adaptation_->save();
}

// The decoder goes to the next task as it was loaded: that task may listen
// to another source.
void DecodingTask::Worker::handBackModelMeans() {
    if (meansTransformed_ && clearMeanTransform(ps_)) meansTransformed_ = false;
}

Search DecodingTask::Worker::searchForNextUtterance() const {
    if (!settings_.keepPace || settings_.search == Search::quick) return settings_.search;
    return pace_.searchFor(search_, waiting(), endSeenAt_.has_value());
}

bool DecodingTask::Worker::behind() const { return settings_.keepPace && pace_.behind(search_, waiting()); }

// The words of the open utterance's hypothesis as it stands, each with its
// frames: the silences and fillers between them are the speaker's pauses.
DecodingTask::Worker::Words DecodingTask::Worker::utteranceWords() {
    const char* hypothesis = ps_get_hyp(ps_, nullptr);
    const auto spoken = spokenWords(hypothesis ? hypothesis : "");
    const double frameRate = decoder_.frameRate();
    Words words;
    for (ps_seg_t* segment = ps_seg_iter(ps_); segment; segment = ps_seg_next(segment)) {
        const char* word = ps_seg_word(segment);
        if (!word || isFillerToken(word)) continue;
        int first = 0, last = 0;
        ps_seg_frames(segment, &first, &last);
        words.push_back(
            {withoutAlternateMarker(word), first / frameRate, (first + std::max(1, last - first + 1)) / frameRate});
    }
    if (words.size() == spoken.size()) {
        for (std::size_t i = 0; i < words.size(); ++i) words[i].word = spoken[i];
        return words;
    }
    // The segment walk and the hypothesis disagree (they should not): the
    // hypothesis's words over the utterance's length, without pauses.
    double total = 0;
    for (const auto& word : words) total += word.end - word.start;
    const double each = std::max(0.01, total / std::max<std::size_t>(1, spoken.size()));
    Words spread;
    for (std::size_t i = 0; i < spoken.size(); ++i) spread.push_back({spoken[i], i * each, (i + 1) * each});
    return spread;
}

void DecodingTask::Worker::deliverWords(const Words& words, bool utteranceEnded, bool isFinal) {
    auto result = resultOf(writeWords(words, settings_.punctuate, utteranceEnded), false, isFinal);
    if (settings_.continuesText) continuation_.continueText(result);
    deliver(std::move(result), std::nullopt);
}

void DecodingTask::Worker::deliver(std::optional<RecognitionResult> result, std::optional<Error> error) {
    std::lock_guard guard(deliveryLock_);
    if (cancelled_.load()) return;
    handler_(std::move(result), std::move(error));
}

std::shared_ptr<DecodingTask> DecodingTask::start(SharedDecoder& decoder, std::unique_ptr<AudioSource> source,
                                                  std::shared_ptr<Wakeup> wakeup, DecodingSettings settings,
                                                  ResultHandler handler,
                                                  std::shared_ptr<std::atomic<bool>> stopReading) {
    decoder.startLoading();
    auto worker = std::make_shared<Worker>(decoder, std::move(source), std::move(wakeup), settings,
                                           std::move(handler));
    // Detached: the worker keeps itself alive and ends on its own; the
    // process may exit while it runs.
    std::thread([worker] { worker->run(); }).detach();
    return std::shared_ptr<DecodingTask>(new DecodingTask(worker, std::move(stopReading)));
}

void DecodingTask::cancel() {
    if (stopReading_) stopReading_->store(true);
    worker_->cancel();
}

bool DecodingTask::finish() {
    if (stopReading_) stopReading_->store(true);
    return worker_->finish();
}

}  // namespace vantorel::linux_platform
