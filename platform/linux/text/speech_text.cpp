#include "platform/linux/text/speech_text.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "platform/linux/text/proper_names.h"

namespace vantorel::linux_platform {
namespace {

// Titles, without their full stop: they keep their capital wherever they
// stand.
constexpr std::string_view kTitles[] = {"Mr", "Mrs", "Ms", "Dr"};

bool isTitle(std::string_view word) {
    return std::find(std::begin(kTitles), std::end(kTitles), word) != std::end(kTitles);
}

bool isFirstPersonI(std::string_view word) { return word == "i" || word.rfind("i'", 0) == 0; }

bool endsWithAnyOf(std::string_view text, std::string_view marks) {
    return !text.empty() && marks.find(text.back()) != std::string_view::npos;
}

// The word of a token without what surrounds it: `"Hello,` -> `Hello`.
std::string_view bareWord(std::string_view token) {
    while (!token.empty() && (token.front() == '\n' || token.front() == '"')) token.remove_prefix(1);
    while (!token.empty() && std::string_view(",;:.?!\"").find(token.back()) != std::string_view::npos)
        token.remove_suffix(1);
    return token;
}

// A sentence left open: the text ends in a comma, semicolon, colon, hyphen
// or dash, inside a closing quote or not.
bool leavesSentenceOpen(std::string_view text) {
    if (text.size() > 1 && text.back() == '"') text.remove_suffix(1);
    return endsWithAnyOf(text, ",;:-") || text.ends_with("\u2014");
}

}  // namespace

std::string joinTokens(const std::vector<WrittenToken>& tokens) {
    std::string text;
    for (const auto& token : tokens) {
        if (token.text.empty()) continue;
        if (!text.empty() && !token.text.starts_with('\n')) text += ' ';
        text += token.text;
    }
    return text;
}

void continueSentence(std::string& token) {
    if (token.empty() || token.front() == '"' || token.front() == '\n') return;
    const std::string_view word = bareWord(token);
    if (word.empty() || !std::isupper(static_cast<unsigned char>(word.front()))) return;
    if (word.size() > 1 && std::isupper(static_cast<unsigned char>(word[1]))) return;  // "NASA"
    std::string lower(word);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (isFirstPersonI(lower) || properName(lower) || isTitle(word)) return;
    token[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(token[0])));
}

void TextContinuation::continueText(RecognitionResult& result) {
    auto& segments = result.bestTranscription.segments;
    if (segments.empty()) return;
    const bool ended = result.isFinal || hasWordDurations(result);
    auto& first = segments.front().substring;
    if (sentenceOpen_) continueSentence(first);
    first = pendingBreak_ + first;
    auto& last = segments.back().substring;
    // A segment of nothing but a line break (model_text.h) is all break:
    // its text becomes empty, and the break opens the next one.
    const auto lastEnd = last.find_last_not_of('\n');
    const auto breakAt = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    std::string trailingBreak;
    if (breakAt < last.size()) {
        trailingBreak = last.substr(breakAt);
        last.erase(breakAt);
    }
    if (ended) {
        pendingBreak_ = trailingBreak;
        sentenceOpen_ = trailingBreak.empty() && leavesSentenceOpen(last);
    }
    std::vector<WrittenToken> tokens;
    for (const auto& segment : segments) tokens.push_back({segment.substring, segment.duration});
    result.bestTranscription.formattedString = joinTokens(tokens);
}

}  // namespace vantorel::linux_platform
