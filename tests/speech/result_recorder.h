// Records what a recognition task delivers, from its worker thread, and
// assembles the transcript the way the session does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace vantorel::testing {

class ResultRecorder {
public:
    ResultHandler handler();

    // Waits for the task's last callback (a final result or an error). The
    // limit only guards against a hang; it measures nothing.
    bool waitForEnd(std::chrono::seconds limit = std::chrono::seconds(180));
    // Waits for any callback at all.
    bool waitForFirst(std::chrono::seconds limit = std::chrono::seconds(180));
    // Waits for a result that commits text (see isCommitted).
    bool waitForCommitted(std::chrono::seconds limit = std::chrono::seconds(180));

    std::vector<RecognitionResult> results() const;
    std::optional<Error> error() const;
    // An error delivered beside a result: a warning, not the task's end.
    std::optional<Error> warning() const;
    std::size_t callbacks() const;

    // Ended utterances and the final result joined with single spaces, as
    // the session commits them.
    std::string transcript() const;

private:
    // Shared with the handler, so that a worker outliving a failed test
    // writes into live memory.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<RecognitionResult> results;
        std::optional<Error> error;
        std::optional<Error> warning;
        std::size_t callbacks = 0;
        bool ended = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

bool isCommitted(const RecognitionResult& result);

}  // namespace vantorel::testing
