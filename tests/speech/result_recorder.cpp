/*
 * Collects a task's callbacks in a State guarded by one mutex, so that a test can wait for them
 * and look at them from its own thread. The handler stores each callback and wakes the waiting
 * methods, which return false if their limit passes first. The getters return copies taken under
 * the lock, so a test may read them while more results arrive.
 */
#include "tests/speech/result_recorder.h"

#include <algorithm>

namespace vantorel::testing {

// A final result counts even without words. Any other needs one segment with a duration above 0.
bool isCommitted(const RecognitionResult& result) {
    if (result.isFinal) return true;
    for (const auto& segment : result.bestTranscription.segments) {
        if (segment.duration > 0) return true;
    }
    return false;
}

ResultHandler ResultRecorder::handler() {
    return [state = state_](std::optional<RecognitionResult> result, std::optional<Error> error) {
        std::lock_guard guard(state->mutex);
        // Counted whatever it carries, so even a callback with neither result nor error ends
        // waitForFirst().
        ++state->callbacks;
        if (result) {
            if (error) state->warning = std::move(error);
            // Has to be read before the result is moved into the list below.
            if (result->isFinal) state->ended = true;
            state->results.push_back(std::move(*result));
        } else if (error) {
            state->error = std::move(error);
            state->ended = true;
        }
        state->changed.notify_all();
    };
}

bool ResultRecorder::waitForEnd(std::chrono::seconds limit) {
    std::unique_lock lock(state_->mutex);
    // The condition is checked before sleeping too, so an end that came before this call is not
    // missed.
    return state_->changed.wait_for(lock, limit, [this] { return state_->ended; });
}

bool ResultRecorder::waitForFirst(std::chrono::seconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [this] { return state_->callbacks > 0; });
}

bool ResultRecorder::waitForCommitted(std::chrono::seconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [this] {
        return std::any_of(state_->results.begin(), state_->results.end(), isCommitted);
    });
}

std::vector<RecognitionResult> ResultRecorder::results() const {
    std::lock_guard guard(state_->mutex);
    return state_->results;
}

std::optional<Error> ResultRecorder::error() const {
    std::lock_guard guard(state_->mutex);
    return state_->error;
}

std::optional<Error> ResultRecorder::warning() const {
    std::lock_guard guard(state_->mutex);
    return state_->warning;
}

std::size_t ResultRecorder::callbacks() const {
    std::lock_guard guard(state_->mutex);
    return state_->callbacks;
}

std::string ResultRecorder::transcript() const {
    std::string text;
    // results() locks and returns a copy. Holding the mutex here as well would deadlock, since it
    // is not recursive.
    for (const auto& result : results()) {
        const auto& piece = result.bestTranscription.formattedString;
        // Partial results are skipped, or their words would appear again with the committed text
        // that follows.
        if (!isCommitted(result) || piece.empty()) continue;
        if (!text.empty()) text += ' ';
        text += piece;
    }
    return text;
}

}  // namespace vantorel::testing
