// One recognition task of the PocketSphinx backend: a worker thread that
// pulls 16 kHz audio from its source, decodes it with the process's shared
// decoder, and calls the task's result handler from that thread.
//
// What the handler receives, in order:
// - while an utterance is open, its changed hypothesis (checked every
//   `partialEverySamples` of audio), not final, every segment of duration 0;
// - when voice activity detection ends an utterance, its text, not final,
//   with each word's real duration, so that the text can be committed; an
//   utterance that is heard again (`hearUtterancesAgain`) first comes as a
//   partial, and its words with durations once the second pass is over;
// - at the end of the audio (end of the source, or `finish`), a final result
//   with the text of the utterance still open, possibly empty; or, when the
//   task heard no speech at all, the no-speech error (assistant domain, 1110).
//   A live task whose end comes in the middle of an utterance makes that
//   utterance's current hypothesis final when the passes at its end would
//   not fit in the stop budget;
// - instead of all that, an error when the source or the model fails.
// After `cancel` returns nothing more is delivered.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/adaptation/channel_adaptation.h"
#include "platform/linux/adaptation/front_end_cache.h"
#include "platform/linux/loop/wakeup.h"
#include "platform/linux/speech/decoder_search.h"
#include "platform/linux/speech/keeping_pace.h"
#include "platform/linux/speech/shared_decoder.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

// Where a task's audio comes from. Worker thread only.
class AudioSource {
public:
    virtual ~AudioSource() = default;

    enum class Pull {
        audio,   // something was appended
        idle,    // nothing now; the task's wakeup rings when more may come
        ended,   // no more audio, everything was appended
        failed,  // `error` says why
    };
    virtual Pull pull(std::vector<std::int16_t>& out, Error& error) = 0;

    // The format of the input the audio comes from (its own rate and
    // channels, before conversion), once its first audio has been pulled;
    // unknown for audio that is not live.
    virtual SourceFormat format() const { return {}; }
};

struct DecodingSettings {
    bool reportPartials = true;
    bool punctuate = false;
    // Each result goes on from the one before (TextContinuation in
    // speech_text.h). A task whose results someone else puts in order, with
    // those of other tasks, leaves that to them.
    bool continuesText = true;
    // Samples per decoder call; the voice activity state is read after each.
    std::size_t chunkSamples = 2048;
    std::size_t partialEverySamples = 16000;
    // A source that is not live is read at most this far ahead of decoding.
    std::size_t readAheadSamples = 32000;
    bool liveSource = false;
    // Live audio: where the input source's front-end state is kept. Loaded
    // when the decoder is taken, saved as utterances end; none keeps nothing.
    std::optional<FrontEndStateFile> frontEndFile;
    // A live task hears each utterance again once it has ended, with the
    // cepstral mean of its own audio (utterance_replay.h), as long as its
    // full search kept pace and the audio waiting behind the second hearing
    // could be decoded within `replayMostWaitSeconds` at the first pass's
    // pace: the words spoken meanwhile are shown that much later.
    bool hearUtterancesAgain = false;
    double replayMostWaitSeconds = 1.5;
    // Live audio: the adaptation of the model's means to the input source
    // (channel_adaptation.h), learnt from the task's ended utterances and
    // kept beside the front-end state; none adapts nothing. The task's
    // decoding starts with its first audio, when the source's format is
    // known, and the decoder is handed back with the model's own means.
    std::optional<ChannelAdaptationSettings> channelAdaptation;
    // At the end of the audio, the final result waits at most this long for
    // the adaptation to learn from the last utterances (some hundredths of a
    // second each), which would otherwise be lost with the process; not
    // after a stop in the middle of a word.
    double mostLearningWaitSeconds = 0.15;
    // Before an utterance is heard a second time, the decoder waits at most
    // this long for the adaptation to try out what the first pass's words
    // teach (some hundredths of a second): when that would change the
    // decoder's means, the second hearing has them, and the decoder goes
    // back to its own after it.
    double mostTrialWaitSeconds = 0.1;
    // Live audio, once its end is seen (a stop): the final result is due
    // within this many seconds. The second hearing and the passes at the end
    // of the open utterance run only when they fit; otherwise the first
    // pass's words, or the open utterance's current hypothesis, are final.
    // A speaker who had paused before the stop waits for the passes at the
    // end of the utterance up to `pausedStopBudgetSeconds` (or the other,
    // when that is longer).
    double stopBudgetSeconds = 0.05;
    double pausedStopBudgetSeconds = 2.0;
    // The search of each utterance (decoder_search.h). With `keepPace`, a
    // live source takes the quick search for the utterances that start while
    // it is behind its speaker (keeping_pace.h), and starts an utterance
    // again with it when the full search began the utterance's speech too
    // slowly to keep up.
    Search search = Search::full;
    bool keepPace = false;
    PaceSettings pace;
    // A source that is not live: before decoding, up to this many samples of
    // its opening (all of it when shorter) pass through the front end alone,
    // so that the first words are heard with the channel's own noise level
    // and cepstral mean instead of the model's defaults. 0: none.
    std::size_t primeSamples = 0;
};

class DecodingTask final : public RecognitionTask {
public:
    // Starts the worker at once; the model loads in the background if it has
    // not yet. `wakeup` is the one the source rings (or a new one).
    // `stopReading`, when given, is set by cancel and finish so that a source
    // in the middle of a read gives up.
    static std::shared_ptr<DecodingTask> start(SharedDecoder& decoder,
                                               std::unique_ptr<AudioSource> source,
                                               std::shared_ptr<Wakeup> wakeup,
                                               DecodingSettings settings, ResultHandler handler,
                                               std::shared_ptr<std::atomic<bool>> stopReading = {});

    // Any thread (the handler's too). Once it returns, the handler is not
    // called again; the worker ends its utterance and frees the decoder.
    void cancel() override;

    // Any thread. The source is read no further; what was read is decoded and
    // the final result (or the no-speech error) is delivered. True unless the
    // source had already come to its end.
    bool finish() override;

    class Worker;

private:
    DecodingTask(std::shared_ptr<Worker> worker, std::shared_ptr<std::atomic<bool>> stopReading)
        : worker_(std::move(worker)), stopReading_(std::move(stopReading)) {}
    std::shared_ptr<Worker> worker_;
    std::shared_ptr<std::atomic<bool>> stopReading_;
};

}  // namespace vantorel::linux_platform
