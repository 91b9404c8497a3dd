/*
 * Pins the exact sentences that Diagnostics makes from an Error, which carries a domain, a code
 * and a description, and from an optional input file path. The first table fixes the wording by
 * domain and code through plainWords, and the next test shows how those words are set into failure
 * and warning lines. The last two tests check that text from outside, such as paths, descriptions
 * and options, is escaped before it enters a sentence. Whole strings are compared, so changing one
 * character of the wording fails here.
 */
#include "events/diagnostics.h"

#include <vector>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

// Rows that call this path missing, a folder or damaged all use the same value, so the expected
// words have to come from the error's code and not from a look at the disk.
const std::filesystem::path kTalk = "/home/ada/talk.wav";

TEST(Diagnostics, PlainWordsForEveryListedDomainAndCode) {
    struct Case {
        Error error;
        // A path given here need not show up in the words: the recognizer and models rows that
        // pass kTalk expect sentences without it.
        std::optional<std::filesystem::path> inputFile;
        std::string words;
    };
    // How the description is used depends on the code. Audio-file codes 1, 2, 4, 5, 6 and 7 have a
    // fixed sentence and drop it; 3, 8, 9, 10 and 11 add it in parentheses. For code 3,
    // "/home/ada/talk.wav: Input/output error" ends as "(Input/output error)", since the sentence
    // already quotes the path, while "reading: Input/output error" stays whole. An empty
    // description must leave no empty parentheses behind. Domains are matched with their case:
    // "PulseAudio" 1 falls to the unexpected error, "pulseaudio" 1 does not.
    const std::vector<Case> cases = {
        {{"vantorel-dictation.audio-file", 1, "/home/ada/talk.wav: No such file or directory"}, kTalk,
         "the input file \"/home/ada/talk.wav\" does not exist, or a part of its path is not a folder"},
        {{"vantorel-dictation.audio-file", 2, "/home/ada/talk.wav: Permission denied"}, kTalk,
         "the input file \"/home/ada/talk.wav\" may not be read (permission denied)"},
        // The backend's reason follows, without the file name it starts with.
        {{"vantorel-dictation.audio-file", 3, "/home/ada/talk.wav: Input/output error"}, kTalk,
         "the system failed to open or read the input file \"/home/ada/talk.wav\" (Input/output error)"},
        {{"vantorel-dictation.audio-file", 3, "reading: Input/output error"}, kTalk,
         "the system failed to open or read the input file \"/home/ada/talk.wav\" (reading: Input/output "
         "error)"},
        {{"vantorel-dictation.audio-file", 4, "/home/ada/talk.wav: a folder"}, kTalk,
         "the input file \"/home/ada/talk.wav\" is a folder"},
        {{"vantorel-dictation.audio-file", 5, "x"}, kTalk,
         "the input file \"/home/ada/talk.wav\" is not a regular file (a named pipe, a device or a socket) "
         "and was not read"},
        {{"vantorel-dictation.audio-file", 6, "not an audio file"}, kTalk,
         "the input file \"/home/ada/talk.wav\" is not an audio file, or it is empty"},
        {{"vantorel-dictation.audio-file", 7, "no audio stream"}, kTalk,
         "the input file \"/home/ada/talk.wav\" has no audio in it"},
        {{"vantorel-dictation.audio-file", 8, "no decoder for the audio stream"}, kTalk,
         "the input file \"/home/ada/talk.wav\" holds audio in a coding that cannot be decoded (no decoder "
         "for the audio stream)"},
        {{"vantorel-dictation.audio-file", 9, "decoding: Invalid data found when processing input"}, kTalk,
         "the input file \"/home/ada/talk.wav\" is damaged or cut short (decoding: Invalid data found when "
         "processing input)"},
        {{"vantorel-dictation.audio-file", 10, "sample rate 1 Hz"}, kTalk,
         "the input file \"/home/ada/talk.wav\" declares a sample rate below 4000 Hz, too low for speech "
         "(sample rate 1 Hz)"},
        {{"vantorel-dictation.audio-file", 11, "2.5 of 3.0 seconds"}, kTalk,
         "the input file \"/home/ada/talk.wav\" ended early, before the length its header states: what it holds "
         "was transcribed (2.5 of 3.0 seconds)"},
        {{"vantorel-dictation.recognizer", 1, "the speech model in /m could not be loaded"}, kTalk,
         "the speech model could not be loaded: its files are damaged or of another model (the speech model in /m "
         "could not be loaded)"},
        {{"vantorel-dictation.recognizer", 6, "the model file \"/m/tokens.txt\" is empty"}, kTalk,
         "a file of the speech model cannot be used: the model file \"/m/tokens.txt\" is empty"},
        // The backend's line is the whole line: it says what is missing and how to get it.
        {{"vantorel-dictation.models", 15, "the speech model tiny is not installed (missing: a.onnx): download it"},
         kTalk, "the speech model tiny is not installed (missing: a.onnx): download it"},
        {{"vantorel-dictation.models", 15, ""}, kTalk,
         "the speech model is not installed: download it with \"vantorel-dictation --download-model\""},
        {{"vantorel-dictation.recognizer", 2, "cannot load module libvantorel-dictation-ffmpeg.so: not found in /a"},
         kTalk,
         "audio files cannot be decoded: the decoding module could not be loaded (cannot load module "
         "libvantorel-dictation-ffmpeg.so: not found in /a)"},
        {{"vantorel-dictation.recognizer", 3, "live audio without a sample rate"}, std::nullopt,
         "the live audio could not be used for recognition (live audio without a sample rate)"},
        {{"vantorel-dictation.recognizer", 4, "soxr: bad rate"}, std::nullopt,
         "the audio could not be converted for the recognizer (soxr: bad rate)"},
        {{"vantorel-dictation", 1, ""}, std::nullopt,
         "no microphone to listen to: no sound server answers, the source to record from is not there, or "
         "the capture module could not be loaded"},
        // The cause the engine found stands alone.
        {{"vantorel-dictation", 1, "no sound server answers (Connection refused)"}, std::nullopt,
         "no microphone to listen to: no sound server answers (Connection refused)"},
        {{"vantorel-dictation", 2, "the path after --input-file is empty"}, std::nullopt,
         "the command line names no input file (the path after --input-file is empty)"},
        {{"pulseaudio", 1, "Access denied"}, std::nullopt,
         "the sound server did not let the recording start (Access denied)"},
        {{"pulseaudio", 8, "Timeout"}, std::nullopt, "the sound server did not let the recording start (Timeout)"},
        // What no table lists: its own description, or nothing more.
        {{"vantorel-dictation.audio-file", 12, "new"}, kTalk, "an unexpected error (new)"},
        {{"org.example.recognizer", 7, ""}, std::nullopt, "an unexpected error"},
        {{"kAFAssistantErrorDomain", 1100, "Busy"}, std::nullopt, "an unexpected error (Busy)"},
        {{"PulseAudio", 1, "Access denied"}, std::nullopt, "an unexpected error (Access denied)"},
        // A file error without a file to name still reads as a sentence.
        {{"vantorel-dictation.audio-file", 4, ""}, std::nullopt, "the input file is a folder"},
    };
    for (const auto& c : cases) {
        // Rows can share a domain and code, as the two for audio-file 3 do, so this trace only
        // narrows a failure down; the compared strings tell which row it was.
        SCOPED_TRACE(c.error.domain + " " + std::to_string(c.error.code));
        EXPECT_EQ(Diagnostics::plainWords(c.error, c.inputFile), c.words);
    }
}

TEST(Diagnostics, FailureLinesAreTheLineHostsMatchOnThenThePlainWordsAndWarningsThePlainWords) {
    const Error missing{"vantorel-dictation.audio-file", 1, "/home/ada/talk.wav: No such file or directory"};
    // The first argument comes back unchanged as the first line and the plain words follow as the
    // second, each ended by its own line feed.
    EXPECT_EQ(Diagnostics::failureLines("recognition error vantorel-dictation.audio-file 1", missing, kTalk),
              "recognition error vantorel-dictation.audio-file 1\n"
              "the input file \"/home/ada/talk.wav\" does not exist, or a part of its path is not a folder\n");
    const Error refused{"pulseaudio", 6, "Connection refused"};
    // Only the domain and the code go into this line: the description "Connection refused" is left
    // out, and no line feed ends it.
    EXPECT_EQ(Diagnostics::startFailedLine(refused), "start failed: pulseaudio 6");
    // A warning is the plain words alone, marked as such: nothing for hosts
    // to match on, as the run goes on.
    const Error endedEarly{"vantorel-dictation.audio-file", 11, "2.5 of 3.0 seconds"};
    // The expected text is built with plainWords itself, so this checks the prefix and that no
    // line feed follows; the wording for code 11 is pinned by the table above.
    EXPECT_EQ(Diagnostics::warningLine(endedEarly, kTalk),
              "warning: " + Diagnostics::plainWords(endedEarly, kTalk));
}

TEST(Diagnostics, NamesAndDetailsStayOnOneLine) {
    // The carriage return stands at the very end to show that control characters are escaped there
    // too and not trimmed away.
    const Error corrupt{"vantorel-dictation.audio-file", 9, "decoding: bad\npacket\r"};
    // The path really holds a line feed, a tab and an escape byte. Each becomes visible
    // characters, so the line feed turns into a backslash and an "n" and the sentence stays on one
    // line.
    EXPECT_EQ(Diagnostics::plainWords(corrupt, std::filesystem::path("/tmp/two\nlines\t\x1b.wav")),
              "the input file \"/tmp/two\\nlines\\t\\x1b.wav\" is damaged or cut short (decoding: bad\\npacket\\r)");
    EXPECT_EQ(Diagnostics::unknownOptionWarning("--input-fle"), "ignoring unknown option --input-fle");
}

TEST(Diagnostics, OutsideTextIsShownAsValidTextWithUnambiguousEscapes) {
    struct Case {
        const char* name;
        // A std::string with its own length, because one row holds a null byte.
        std::string text;
        std::string shown;
    };
    // The null byte row states its length, 6, because a string built from the bare literal would
    // end before its first byte. Some literals are split, as in "a\xFF" "b\x80" "c", because the
    // next letter is a hex digit and would be read into the escape. Malformed sequences are
    // escaped byte by byte: E2 82 without its third byte gives \xe2\x82. Doubling the backslash
    // keeps a name that spells out \x1b apart from one that holds that control byte.
    const std::vector<Case> cases = {
        {"plain", "talk.wav", "talk.wav"},
        {"line breaks and tab", "a\nb\rc\td", "a\\nb\\rc\\td"},
        {"other C0 controls and DEL", std::string("\x00\x1b[2J\x7f", 6), "\\x00\\x1b[2J\\x7f"},
        {"a backslash is doubled", "a\\nb", "a\\\\nb"},
        {"an escape lookalike stays one", "\\x1b", "\\\\x1b"},
        {"UTF-8 beyond ASCII is kept", "f\xC3\xBC \xE2\x82\xAC \xF0\x9F\x8E\xA4 \xC2\xA0 \xEF\xBF\xBF",
         "f\xC3\xBC \xE2\x82\xAC \xF0\x9F\x8E\xA4 \xC2\xA0 \xEF\xBF\xBF"},
        {"C1 controls, each byte", "a\xC2\x85" "b\xC2\x9B[31m\xC2\x80\xC2\x9F",
         "a\\xc2\\x85b\\xc2\\x9b[31m\\xc2\\x80\\xc2\\x9f"},
        {"stray bytes", "a\xFF" "b\x80" "c\xFE", "a\\xffb\\x80c\\xfe"},
        {"cut characters", "\xC3 \xE2\x82 \xF0\x9F\x8E", "\\xc3 \\xe2\\x82 \\xf0\\x9f\\x8e"},
        {"cut at the very end", "x\xE2\x82", "x\\xe2\\x82"},
        {"overlong forms", "\xC0\xAF \xC1\xBF \xE0\x80\xAF \xF0\x80\x80\xAF",
         "\\xc0\\xaf \\xc1\\xbf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
        {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", "\\xed\\xa0\\x80\\xed\\xbf\\xbf"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80 \xF5\x80\x80\x80", "\\xf4\\x90\\x80\\x80 \\xf5\\x80\\x80\\x80"},
        {"the edges that are valid", "\xED\x9F\xBF \xF4\x8F\xBF\xBF \xE0\xA0\x80",
         "\xED\x9F\xBF \xF4\x8F\xBF\xBF \xE0\xA0\x80"},
    };
    for (const auto& c : cases) {
        // The row's name goes into the failure message because the text alone can be hard to tell
        // apart in a test log.
        EXPECT_EQ(Diagnostics::unknownOptionWarning(c.text), "ignoring unknown option " + c.shown) << c.name;
        // File names and backends' details go through the same rule.
        const Error damaged{"vantorel-dictation.audio-file", 9, c.text};
        // The same text goes in as file name and as description, and both places must show it
        // escaped. With "/in/" in front of the name, the description does not start with the path,
        // so nothing is removed from it and it must appear whole.
        EXPECT_EQ(Diagnostics::plainWords(damaged, std::filesystem::path("/in/" + c.text)),
                  "the input file \"/in/" + c.shown + "\" is damaged or cut short (" + c.shown + ")")
            << c.name;
    }
}

}  // namespace
}  // namespace vantorel
