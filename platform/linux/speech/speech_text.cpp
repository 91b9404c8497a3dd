/*
 * Splits a decoder's hypothesis at blanks, drops the filler tokens and strips pronunciation
 * markers, leaving the spoken words in order. Formatting is a separate step on such a list, so
 * that a caller can also take the words as they are.
 */
#include "platform/linux/speech/speech_text.h"

#include <cctype>

namespace vantorel::linux_platform {

bool isFillerToken(std::string_view token) {
    if (token.empty()) return true;
    const char first = token.front();
    return first == '<' || first == '[' || (token.size() >= 2 && token.substr(0, 2) == "++");
}

std::string withoutAlternateMarker(std::string_view token) {
    if (token.size() >= 3 && token.back() == ')') {
        const auto open = token.rfind('(');
        // For "read(2)", `open` is 4 and 6 < 7 leaves room for a digit. "read()" fails that test
        // and "(2)" has nothing before its bracket, so both stay whole.
        if (open != std::string_view::npos && open > 0 && open + 2 < token.size()) {
            bool digits = true;
            for (auto i = open + 1; i + 1 < token.size(); ++i)
                digits = digits && std::isdigit(static_cast<unsigned char>(token[i]));
            if (digits) return std::string(token.substr(0, open));
        }
    }
    return std::string(token);
}

std::vector<std::string> spokenWords(std::string_view hypothesis) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < hypothesis.size()) {
        const auto start = hypothesis.find_first_not_of(" \t\n", at);
        if (start == std::string_view::npos) break;
        auto end = hypothesis.find_first_of(" \t\n", start);
        if (end == std::string_view::npos) end = hypothesis.size();
        const auto token = hypothesis.substr(start, end - start);
        if (!isFillerToken(token)) words.push_back(withoutAlternateMarker(token));
        at = end;
    }
    return words;
}

namespace {

// The apostrophe lets "i'll" and "i'm" match but keeps "is" and "it" out. Only lower case is
// looked for.
bool isFirstPersonI(const std::string& word) {
    return word == "i" || word.rfind("i'", 0) == 0;
}

}  // namespace

std::vector<std::string> formatWords(std::vector<std::string> words, bool punctuate,
                                     bool utteranceEnded) {
    if (!punctuate || words.empty()) return words;
    for (auto& word : words) {
        if (isFirstPersonI(word)) word[0] = 'I';
    }
    auto& first = words.front();
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    first[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(first[0])));
    if (utteranceEnded) words.back() += '.';
    return words;
}

}  // namespace vantorel::linux_platform
