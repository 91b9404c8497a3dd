#include "front/stop_controls.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

namespace vantorel {
namespace {

// Every White_Space character, in UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",      // U+0085 next line
    "\xC2\xA0",      // U+00A0 no-break space
    "\xE1\x9A\x80",  // U+1680 ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",  // U+2000 to U+200A
    "\xE2\x80\xA8",  // U+2028 line separator
    "\xE2\x80\xA9",  // U+2029 paragraph separator
    "\xE2\x80\xAF",  // U+202F narrow no-break space
    "\xE2\x81\x9F",  // U+205F medium mathematical space
    "\xE3\x80\x80",  // U+3000 ideographic space
};

// Lead bytes are never continuation bytes, so a match at either end is always
// a whole character of valid text.
std::size_t whiteSpaceAtStart(std::string_view text) {
    for (auto space : kWhiteSpace) {
        if (text.starts_with(space)) return space.size();
    }
    return 0;
}

std::size_t whiteSpaceAtEnd(std::string_view text) {
    for (auto space : kWhiteSpace) {
        if (text.ends_with(space)) return space.size();
    }
    return 0;
}

// One read of `fd`, as a blocking read would give it: a host with an event
// loop may hand over a non-blocking pipe, whose "nothing yet" is no end of
// input. Bytes read, 0 at end of input, or -1 on an error.
ssize_t readWhenReady(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        pollfd readable{fd, POLLIN, 0};
        // Woken by data, by the writer closing (POLLHUP) or by an error: the
        // read then says which.
        if (::poll(&readable, 1, -1) < 0 && errno != EINTR) return -1;
    }
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view line) {
    while (std::size_t size = whiteSpaceAtStart(line)) line.remove_prefix(size);
    while (std::size_t size = whiteSpaceAtEnd(line)) line.remove_suffix(size);
    return line;
}

bool isStopLine(std::string_view line) { return trimWhiteSpace(line) == "stop"; }

void readStopLines(int fd, const std::function<void()>& onStopLine) {
    std::string line;
    bool tooLong = false;  // the rest of this line is skipped
    auto endOfLine = [&] {
        if (!tooLong && isStopLine(line)) onStopLine();
        line.clear();
        tooLong = false;
    };

    std::array<char, 4096> chunk;
    for (;;) {
        const ssize_t got = readWhenReady(fd, chunk.data(), chunk.size());
        if (got <= 0) break;
        std::string_view data(chunk.data(), static_cast<std::size_t>(got));
        while (!data.empty()) {
            const std::size_t newline = data.find('\n');
            const std::string_view piece = data.substr(0, newline);
            if (!tooLong) {
                if (line.size() + piece.size() > kLongestInputLine) {
                    tooLong = true;
                    std::string().swap(line);  // give the memory back
                } else {
                    line.append(piece);
                }
            }
            if (newline == std::string_view::npos) break;
            endOfLine();
            data.remove_prefix(newline + 1);
        }
    }
    if (!line.empty()) endOfLine();
}

void watchTermination(std::shared_ptr<DictationSession> session, MainQueue& mainQueue,
                      Process& process) {
    for (int signalNumber : {SIGTERM, SIGINT}) {
        // The queue takes the signal over from its default action.
        mainQueue.watchSignal(signalNumber, [session, &process] {
            session->stopCapture();
            session->cancelTask();
            process.exit(0);
        });
    }
}

void watchStdin(std::shared_ptr<DictationSession> session, MainQueue& mainQueue) {
    // Detached: it is never joined, and the process may exit while it reads.
    std::thread([session = std::move(session), &mainQueue] {
        auto stop = [&] { mainQueue.post([session] { session->requestStop(); }); };
        readStopLines(STDIN_FILENO, stop);
        // A host that goes away without "stop" still ends a live dictation; a
        // file is transcribed to its end.
        if (!session->inputFile) stop();
    }).detach();
}

}  // namespace vantorel
