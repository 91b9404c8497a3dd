// The recognition task of live audio, on the neural engine. The offline model
// hears whole utterances, so the live text is made from the utterance heard
// so far: one worker thread drains the request, has voice activity detection
// (Silero, through the engine) find the speech, and has the model hear the
// open utterance again as it grows and at each pause of the speaker.
//
// What the handler receives, on the worker thread, in order:
// - while an utterance is open, its text so far (not final, every segment of
//   duration 0, so that the session shows it without committing it); heard
//   at each short pause (`pauseSeconds`) and, while the speaker goes on
//   without one, every so often, less often as the utterance grows. Past
//   its first seconds, the last stretch alone is heard for it and joined to
//   what was heard before (splicedText), and the whole again at each pause
//   when there is time for that (`commitWithinSeconds`);
// - when the speaker has paused for `utteranceEndSeconds`, the utterance's
//   text, not final, with each word's share of its real duration, so that the
//   session commits it; an utterance that grows to `longestUtteranceSeconds`
//   is ended there;
// - at the end of the audio (`finish`, or the request's end), a final result
//   with the text of the utterance still open, possibly empty; or, when the
//   task heard no speech at all, the no-speech error (assistant domain, 1110).
//   A decode whose text the final result makes useless (a partial text, or
//   hearing the utterance whole again where its joined text stands) runs on
//   a thread of its own and gives way to it: the end is heard at once, and
//   the decode, which can not be interrupted, finishes alone;
// - instead of all that, an error when the request or the engine fails.
// After `cancel` returns nothing more is delivered.
//
// The models load in the background when the first task is made; audio that
// arrives meanwhile waits in the request and is heard once they are there.
// Capture never waits for the worker. A worker that falls behind its speaker
// (a busy machine) gives up the partial texts until it has caught up, and
// one that hears more slowly than the commit can wait for commits a long
// utterance as joined from its stretches instead of hearing it whole again:
// accuracy is given up before time, and no audio is ever skipped.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/speech/live_audio_request.h"
#include "platform/linux/speech/shared_engine.h"
#include "platform/linux/speech/speech_engine.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

struct LiveRecognitionSettings {
    bool reportPartials = true;
    // The detector ends a stretch of speech at a pause this long; the
    // utterance so far is heard then, so that its last words show.
    double pauseSeconds = 0.2;
    // A pause this long ends the utterance, which then commits. The file
    // task cuts at the same pause (measured there: shorter cuts break
    // sentences at their commas).
    double utteranceEndSeconds = 0.5;
    double longestUtteranceSeconds = 25.0;
    // While the speaker goes on without a pause, the open utterance is heard
    // again once this much new audio came, and never more often than
    // `partialShareOfUtterance` of its length: an utterance of 8 s is heard
    // again every 2 s, which bounds the cost of hearing it over and over.
    double firstPartialSeconds = 0.6;
    double partialShareOfUtterance = 0.25;
    // Audio waiting in the request beyond this, and the partial texts wait
    // until the worker has caught up.
    double mostBehindSeconds = 1.0;
    // At a pause, a long utterance shows its words from a decode of its
    // last stretch, joined to what was heard before; it is heard whole
    // again for its commit when, at the pace the model has been hearing, that
    // ends within this long of the speech's end, and at the end of the
    // audio within `finalWithinSeconds` of it. Otherwise the joined text
    // commits.
    double commitWithinSeconds = 1.2;
    double finalWithinSeconds = 0.3;
};

// `earlier`, the text of an utterance up to some point, then `later`, the
// text of a decode of its audio from a little before that point on: joined
// where they share a run of two words or more near the end of `earlier`,
// the shared words once, as `later` wrote them. Empty when they share no
// such run. A long utterance shows its last words this way sooner than it
// can be heard whole again.
std::string splicedText(const std::string& earlier, const std::string& later);

class LiveRecognitionTask final : public RecognitionTask {
public:
    // Starts the worker at once, and the models' load if it has not
    // started. The request must have been claimed for this task.
    static std::shared_ptr<LiveRecognitionTask> start(SharedSpeechEngine& engine,
                                                      std::shared_ptr<LiveAudioRequest> request,
                                                      LiveRecognitionSettings settings, ResultHandler handler);

    // Any thread (the handler's too).
    void cancel() override;
    // The request is read no further than what it holds now; that is heard
    // and the final result delivered. True unless the audio had already
    // come to its end.
    bool finish() override;

    class Worker;

private:
    explicit LiveRecognitionTask(std::shared_ptr<Worker> worker) : worker_(std::move(worker)) {}
    std::shared_ptr<Worker> worker_;
};

}  // namespace vantorel::linux_platform
