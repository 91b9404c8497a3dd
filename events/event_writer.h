// The writer behind the event stream. Lines are handed over without waiting
// and written to a descriptor by a thread of the writer's own, so a host that
// stops reading standard output never holds up the main queue or the capture
// thread: signals and "stop" are still served, and audio keeps flowing.
//
// A short backlog is simply written in order. Once it is long (the host does
// not keep up: the output is congested), a "level" line is dropped (it would
// be stale when it got out) and the newest waiting "partial" line gives way to
// the newer one (each carries the whole transcript, so no text is lost).
// Every other line is kept and written in the order handed over.
//
// Threads: `submit` and `flush` from any thread. Only the writer's own thread
// ever waits on the output; `flush` waits on that thread for at most its
// patience.
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vantorel {

enum class LineKind {
    level,    // dropped while the output is congested
    partial,  // replaces the newest waiting partial while the output is congested
    kept,     // never dropped, never reordered
};

// The lines waiting for the writer, with the congestion rules above. Beyond
// the backlog, at most one more partial line waits, and kept lines are few
// per run (readiness and the closing event), so the queue stays small however
// long the output is blocked. Not thread-safe: the writer guards it.
class PendingLines {
public:
    // Lines that may wait before the output counts as congested: about half
    // a second of levels, or a burst of results.
    static constexpr std::size_t kBacklog = 16;

    void add(std::string line, LineKind kind);

    // The oldest waiting line, taken out; none when nothing waits.
    std::optional<std::string> take();

    bool empty() const { return lines_.empty(); }
    std::size_t size() const { return lines_.size(); }

private:
    struct Line {
        std::string text;
        LineKind kind;
    };
    std::deque<Line> lines_;
};

class EventWriter {
public:
    // Writes to `fd`, which stays the caller's. The thread starts at once.
    explicit EventWriter(int fd);

    // Stops the thread after the lines already handed over. A write in
    // progress is waited for: destroy a writer only when its output takes
    // data or has been closed at the other end. The program's own writer is
    // never destroyed (the process ends with a quick exit).
    ~EventWriter();

    EventWriter(const EventWriter&) = delete;
    EventWriter& operator=(const EventWriter&) = delete;

    // Queues `line` (with its line feed) under the congestion rules. Never
    // waits on the output.
    void submit(std::string line, LineKind kind);

    // Waits until every line handed over so far has been written (or its
    // write failed), at most `patience`. True when nothing is left.
    bool flush(std::chrono::milliseconds patience);

private:
    void run();
    void writeWhole(const std::string& line) const;

    const int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    PendingLines pending_;   // guarded by mutex_
    bool writing_ = false;   // guarded by mutex_: a line is out of the queue, not yet written
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace vantorel
