#include "events/diagnostics.h"

#include <cstdio>

namespace vantorel::Diagnostics {
namespace {

// Where a meaning has "{file}", the input file's quoted name goes.
constexpr std::string_view kFile = "{file}";

// What the backend's description of an error adds to the words.
enum class Detail {
    none,           // nothing the words do not say
    inParentheses,  // something worth reading: "WORDS (DETAIL)"
    // The cause, as the backend found it: "WORDS: DETAIL". Without one, the
    // words go on with `possibleCauses`.
    asCause,
    // The whole line, as the backend wrote it for a person; without one, the
    // words.
    whole,
};

struct Meaning {
    std::string_view domain;
    std::optional<std::int64_t> code;  // none: every code of the domain
    std::string_view words;
    Detail detail;
    std::string_view possibleCauses = {};
};

// The domains and codes that the README and the manual page list.
constexpr Meaning kMeanings[] = {
    {"vantorel-dictation.audio-file", 1,
     "the input file {file} does not exist, or a part of its path is not a folder", Detail::none},
    {"vantorel-dictation.audio-file", 2, "the input file {file} may not be read (permission denied)", Detail::none},
    {"vantorel-dictation.audio-file", 3, "the system failed to open or read the input file {file}",
     Detail::inParentheses},
    {"vantorel-dictation.audio-file", 4, "the input file {file} is a folder", Detail::none},
    {"vantorel-dictation.audio-file", 5,
     "the input file {file} is not a regular file (a named pipe, a device or a socket) and was not read",
     Detail::none},
    {"vantorel-dictation.audio-file", 6, "the input file {file} is not an audio file, or it is empty", Detail::none},
    {"vantorel-dictation.audio-file", 7, "the input file {file} has no audio in it", Detail::none},
    {"vantorel-dictation.audio-file", 8,
     "the input file {file} holds audio in a coding that cannot be decoded", Detail::inParentheses},
    {"vantorel-dictation.audio-file", 9, "the input file {file} is damaged or cut short", Detail::inParentheses},
    {"vantorel-dictation.audio-file", 10,
     "the input file {file} declares a sample rate below 4000 Hz, too low for speech", Detail::inParentheses},
    {"vantorel-dictation.audio-file", 11,
     "the input file {file} ended early, before the length its header states: what it holds was transcribed",
     Detail::inParentheses},
    {"vantorel-dictation.recognizer", 1, "the speech model could not be loaded: its files are damaged or of another model",
     Detail::inParentheses},
    {"vantorel-dictation.recognizer", 2,
     "audio files cannot be decoded: the decoding module could not be loaded", Detail::inParentheses},
    {"vantorel-dictation.recognizer", 3, "the live audio could not be used for recognition", Detail::inParentheses},
    {"vantorel-dictation.recognizer", 4, "the audio could not be converted for the recognizer", Detail::inParentheses},
    {"vantorel-dictation.recognizer", 5, "the speech engine module could not be loaded", Detail::inParentheses},
    {"vantorel-dictation.recognizer", 6, "a file of the speech model cannot be used", Detail::asCause},
    {"vantorel-dictation.recognizer", 7, "the speech engine failed on the audio", Detail::inParentheses},
    {"vantorel-dictation", 2, "the command line names no input file", Detail::inParentheses},
    {"vantorel-dictation", 1, "no microphone to listen to", Detail::asCause,
     "no sound server answers, the source to record from is not there, or the capture module could not be "
     "loaded"},
    {"pulseaudio", std::nullopt, "the sound server did not let the recording start", Detail::inParentheses},
    {"vantorel-dictation.models", 1,
     "no model setup has that name (vantorel-dictation --list-models lists them)", Detail::inParentheses},
    {"vantorel-dictation.models", 2,
     "the model hub cannot be reached: no network, no answer, or no secure connection", Detail::inParentheses},
    {"vantorel-dictation.models", 3,
     "the download broke off again and again; what came is kept, and the next --download-model goes on from there",
     Detail::inParentheses},
    {"vantorel-dictation.models", 4, "the model hub has no such file (HTTP 404)", Detail::inParentheses},
    {"vantorel-dictation.models", 5, "the model hub refused access: HF_TOKEN may be missing or not allowed",
     Detail::inParentheses},
    {"vantorel-dictation.models", 6, "the model hub failed the request", Detail::inParentheses},
    {"vantorel-dictation.models", 7,
     "a downloaded file is not the pinned one (its SHA-256 or size differs), and was not kept",
     Detail::inParentheses},
    {"vantorel-dictation.models", 8, "the disk is full: the model does not fit in the cache", Detail::inParentheses},
    {"vantorel-dictation.models", 9, "the model cache may not be written (no write access)", Detail::inParentheses},
    {"vantorel-dictation.models", 10, "the model cache could not be written", Detail::inParentheses},
    {"vantorel-dictation.models", 11,
     "HF_HUB_OFFLINE is set and the model is not all in the cache, so nothing was downloaded",
     Detail::inParentheses},
    {"vantorel-dictation.models", 12, "models cannot be downloaded: the download module could not be loaded",
     Detail::inParentheses},
    {"vantorel-dictation.models", 13,
     "there is no folder for the model cache: none of HF_HUB_CACHE, HF_HOME, XDG_CACHE_HOME and HOME is set",
     Detail::none},
    {"vantorel-dictation.models", 14, "the command line names no model", Detail::inParentheses},
    {"vantorel-dictation.models", 15,
     "the speech model is not installed: download it with \"vantorel-dictation --download-model\"", Detail::whole},
};

// The length of the well-formed UTF-8 character at the start of `text`, or 0
// when its first byte begins none (a stray continuation byte, an overlong
// form, a surrogate, beyond U+10FFFF, or cut short).
std::size_t utf8CharacterLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto lead = byte(0);
    if (lead < 0x80) return 1;
    // The range the second byte must fall in depends on the lead byte; the
    // others are plain continuation bytes.
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

void appendEscaped(std::string& shown, std::string_view bytes) {
    for (const char c : bytes) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
        shown += escaped;
    }
}

// C0 controls, DEL, and C1 controls (U+0080 to U+009F), which some terminals
// act on.
bool isControl(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) return lead < 0x20 || lead == 0x7f;
    return lead == 0xC2 && static_cast<unsigned char>(character[1]) <= 0x9F;
}

// `text` on one line that reads the same on any terminal: control characters
// and bytes that are not UTF-8 as C escapes, and the backslash doubled, so
// that what reads as an escape always is one.
std::string escapedLine(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        // A byte that begins no character is shown alone; the next one may.
        const std::size_t length = utf8CharacterLength(text);
        const bool wellFormed = length != 0;
        const std::string_view character = text.substr(0, wellFormed ? length : 1);
        text.remove_prefix(character.size());
        if (character == "\\") {
            shown += "\\\\";
        } else if (character == "\n") {
            shown += "\\n";
        } else if (character == "\r") {
            shown += "\\r";
        } else if (character == "\t") {
            shown += "\\t";
        } else if (!wellFormed || isControl(character)) {
            appendEscaped(shown, character);
        } else {
            shown += character;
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
    if (inputFile) return text.replace(at, kFile.size(), "\"" + escapedLine(inputFile->string()) + "\"");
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
    return escapedLine(detail);
}

}  // namespace

std::string plainWords(const Error& error, const std::optional<std::filesystem::path>& inputFile) {
    const Meaning* meaning = meaningOf(error);
    std::string words = meaning ? withFile(meaning->words, inputFile) : "an unexpected error";
    const std::string detail = detailOf(error, inputFile);
    const Detail use = meaning ? meaning->detail : Detail::inParentheses;
    if (use == Detail::whole) {
        if (!detail.empty()) words = detail;
    } else if (use == Detail::asCause) {
        words += ": " + (detail.empty() ? std::string(meaning->possibleCauses) : detail);
    } else if (use == Detail::inParentheses && !detail.empty()) {
        words += " (" + detail + ")";
    }
    return words;
}

std::string downloadFailedLine(const Error& error) {
    return "download failed: " + error.domain + " " + std::to_string(error.code);
}

std::string oneLine(std::string_view text) { return escapedLine(text); }

std::string startFailedLine(const Error& error) {
    return "start failed: " + error.domain + " " + std::to_string(error.code);
}

std::string failureLines(std::string_view firstLine, const Error& error,
                         const std::optional<std::filesystem::path>& inputFile) {
    return std::string(firstLine) + "\n" + plainWords(error, inputFile) + "\n";
}

std::string warningLine(const Error& error, const std::optional<std::filesystem::path>& inputFile) {
    return "warning: " + plainWords(error, inputFile);
}

std::string timeLimitWarning(double maxSeconds, const std::filesystem::path& inputFile) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", maxSeconds);
    return "warning: the time limit ended the input file \"" + escapedLine(inputFile.string()) +
           "\" before its end: what was heard up to then was transcribed (" + seconds +
           (maxSeconds == 1 ? " second" : " seconds") + " from \"ready\"; --max-seconds inf lifts the limit)";
}

std::string unknownOptionWarning(std::string_view option) {
    return "ignoring unknown option " + escapedLine(option);
}

}  // namespace vantorel::Diagnostics
