#include "events/diagnostics.h"

#include <cstdio>

namespace vantorel::Diagnostics {
namespace {

// Where a meaning has "{file}", the input file's quoted name goes.
constexpr std::string_view kFile = "{file}";

struct Meaning {
    std::string_view domain;
    std::optional<std::int64_t> code;  // none: every code of the domain
    std::string_view words;
    bool withDetail;  // the backend's description adds something worth reading
};

// The domains and codes that the README and the manual page list.
constexpr Meaning kMeanings[] = {
    {"vantorel-dictation.audio-file", 1,
     "the input file {file} does not exist, or a part of its path is not a folder", false},
    {"vantorel-dictation.audio-file", 2, "the input file {file} may not be read (permission denied)", false},
    {"vantorel-dictation.audio-file", 3, "the system failed to open or read the input file {file}", true},
    {"vantorel-dictation.audio-file", 4, "the input file {file} is a folder", false},
    {"vantorel-dictation.audio-file", 5,
     "the input file {file} is not a regular file (a named pipe, a device or a socket) and was not read",
     false},
    {"vantorel-dictation.audio-file", 6, "the input file {file} is not an audio file, or it is empty", false},
    {"vantorel-dictation.audio-file", 7, "the input file {file} has no audio in it", false},
    {"vantorel-dictation.audio-file", 8,
     "the input file {file} holds audio in a coding that cannot be decoded", true},
    {"vantorel-dictation.audio-file", 9, "the input file {file} is damaged or cut short", true},
    {"vantorel-dictation.audio-file", 10,
     "the input file {file} declares a sample rate below 4000 Hz, too low for speech", true},
    {"vantorel-dictation.recognizer", 1,
     "the speech model could not be loaded: its files are damaged or not a PocketSphinx model", false},
    {"vantorel-dictation.recognizer", 2,
     "audio files cannot be decoded: the decoding module could not be loaded", true},
    {"vantorel-dictation.recognizer", 3, "the live audio could not be used for recognition", true},
    {"vantorel-dictation.recognizer", 4, "the audio could not be converted for the recognizer", true},
    {"vantorel-dictation", 1,
     "no microphone to listen to: no sound server answers, it has no default source, or the capture "
     "module could not be loaded",
     true},
    {"pulseaudio", std::nullopt, "the sound server did not let the recording start", true},
};

// `text` on one line: control characters as C escapes.
std::string oneLine(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

const Meaning* meaningOf(const Error& error) {
    for (const auto& meaning : kMeanings) {
        if (meaning.domain == error.domain && (!meaning.code || *meaning.code == error.code)) return &meaning;
    }
    return nullptr;
}

std::string withFile(std::string_view words, const std::optional<std::filesystem::path>& inputFile) {
    std::string text(words);
    const auto at = text.find(kFile);
    if (at == std::string::npos) return text;
    if (inputFile) return text.replace(at, kFile.size(), "\"" + oneLine(inputFile->string()) + "\"");
    // No name to give: "the input file {file} is" reads "the input file is".
    return text.erase(at > 0 ? at - 1 : at, kFile.size() + (at > 0 ? 1 : 0));
}

// The backend's description without the file name it may start with, which
// the words already give.
std::string detailOf(const Error& error, const std::optional<std::filesystem::path>& inputFile) {
    std::string_view detail = error.localizedDescription;
    if (inputFile) {
        const std::string prefix = inputFile->string() + ": ";
        if (detail.starts_with(prefix)) detail.remove_prefix(prefix.size());
    }
    return oneLine(detail);
}

}  // namespace

std::string plainWords(const Error& error, const std::optional<std::filesystem::path>& inputFile) {
    const Meaning* meaning = meaningOf(error);
    std::string words = meaning ? withFile(meaning->words, inputFile) : "an unexpected error";
    const std::string detail = detailOf(error, inputFile);
    if ((!meaning || meaning->withDetail) && !detail.empty()) words += " (" + detail + ")";
    return words;
}

std::string unknownOptionWarning(std::string_view option) {
    return "ignoring unknown option " + oneLine(option);
}

}  // namespace vantorel::Diagnostics
