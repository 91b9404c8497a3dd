#include "events/event_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace vantorel {

void PendingLines::add(std::string line, LineKind kind) {
    const bool congested = lines_.size() >= kBacklog;
    if (congested && kind == LineKind::level) return;
    if (congested && kind == LineKind::partial) {
        // The newer partial goes to the back: no kept line handed over after
        // the old one may fall behind it.
        const auto newest = std::find_if(lines_.rbegin(), lines_.rend(),
                                         [](const Line& waiting) { return waiting.kind == LineKind::partial; });
        if (newest != lines_.rend()) lines_.erase(std::next(newest).base());
    }
    lines_.push_back({std::move(line), kind});
}

std::optional<std::string> PendingLines::take() {
    if (lines_.empty()) return std::nullopt;
    std::string text = std::move(lines_.front().text);
    lines_.pop_front();
    return text;
}

EventWriter::EventWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}

EventWriter::~EventWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void EventWriter::submit(std::string line, LineKind kind) {
    {
        std::lock_guard lock(mutex_);
        pending_.add(std::move(line), kind);
    }
    changed_.notify_all();
}

bool EventWriter::flush(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [this] { return pending_.empty() && !writing_; });
}

void EventWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !pending_.empty() || stopping_; });
        auto line = pending_.take();
        if (!line) return;  // stopping, and nothing left
        writing_ = true;
        lock.unlock();
        writeWhole(*line);
        lock.lock();
        writing_ = false;
        changed_.notify_all();
    }
}

void EventWriter::writeWhole(const std::string& line) const {
    // A blocking write: this thread is the only one that waits for the host.
    // A failed write (the host closed its end) loses the line and nothing else.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(fd_, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace vantorel
