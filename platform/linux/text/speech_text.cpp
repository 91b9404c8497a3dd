#include "platform/linux/text/speech_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <span>

#include "platform/linux/text/proper_names.h"
#include "platform/linux/text/spoken_marks.h"
#include "platform/linux/text/written_numbers.h"

namespace vantorel::linux_platform {

bool isFillerToken(std::string_view token) {
    if (token.empty()) return true;
    const char first = token.front();
    return first == '<' || first == '[' || (token.size() >= 2 && token.substr(0, 2) == "++");
}

std::string withoutAlternateMarker(std::string_view token) {
    if (token.size() >= 3 && token.back() == ')') {
        const auto open = token.rfind('(');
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

bool isOneOf(std::string_view word, std::span<const std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Words a comma does not follow, however long the speaker pauses after
// them: the pause is a hesitation inside a phrase ("the ... house").
constexpr std::string_view kNoCommaAfter[] = {
    "a", "an", "the", "and", "or", "nor", "but", "of", "to", "in", "on", "at", "by", "for", "with", "from",
    "into", "onto", "upon", "about", "as", "than", "that", "this", "these", "those", "my", "your", "his",
    "her", "its", "our", "their", "whose", "i", "we", "he", "she", "they", "i'm", "is", "are", "was", "were",
    "be", "been", "am", "will", "would", "shall", "should", "can", "could", "may", "might", "must", "do",
    "does", "did", "have", "has", "had"};
constexpr std::string_view kNoCommaAfterToo[] = {"not", "no", "very", "if", "mr", "mister", "mrs", "ms", "dr"};
// ... nor comes before them.
constexpr std::string_view kNoCommaBefore[] = {"of", "to", "than", "'s"};

constexpr std::string_view kQuestionWords[] = {"what", "where", "when", "why", "who",
                                                             "how", "whom", "whose", "which"};
constexpr std::string_view kQuestionContractions[] = {"what's", "where's", "who's",
                                                                    "how's", "when's", "why's"};
// How a question may open with a word that is no auxiliary: "how many",
// "why not".
constexpr std::string_view kHowFollowers[] = {"many", "much", "long", "far", "often",
                                                            "old", "come", "about", "soon"};
// Auxiliaries that ask a question before any subject ("is the", "can it").
constexpr std::string_view kAuxiliaries[] = {
    "is", "are", "was", "were", "am", "does", "did", "can", "could", "will", "would", "should", "isn't",
    "aren't", "wasn't", "weren't", "doesn't", "didn't", "can't", "couldn't", "won't", "wouldn't", "shouldn't",
    "hasn't", "haven't", "don't", "has", "do", "have", "shall"};
// ... and those that do so only before a person ("do you", not "do the
// dishes"; "have you", not "have a nice day"; "may I").
constexpr std::string_view kPersonalAuxiliaries[] = {"do", "have", "has", "shall", "may", "must"};
constexpr std::string_view kPersons[] = {"i", "you", "we", "they", "he"};
constexpr std::string_view kSubjects[] = {
    "i", "you", "he", "she", "it", "we", "they", "there", "this", "that", "these", "those", "the", "a", "an",
    "anyone", "anybody", "someone", "somebody", "everyone", "everybody", "anything", "something",
    "everything", "your", "my", "his", "her", "our", "their", "its", "any", "all"};

bool isQuestion(const std::vector<std::string>& opening) {
    if (opening.empty()) return false;
    const std::string_view first = opening[0];
    if (isOneOf(first, kQuestionContractions)) return true;
    if (opening.size() < 2) return false;
    const std::string_view second = opening[1];
    if (isOneOf(first, kQuestionWords)) {
        if (first == "which") return false;  // "which is why ..." goes on with the sentence before
        if (first == "how" && isOneOf(second, kHowFollowers)) return true;
        if (first == "why" && second == "not") return true;
        return isOneOf(second, kAuxiliaries) || isOneOf(second, kPersonalAuxiliaries);
    }
    if (isOneOf(first, kPersonalAuxiliaries)) return isOneOf(second, kPersons);
    if (first == "am") return second == "i";
    return isOneOf(first, kAuxiliaries) && isOneOf(second, kSubjects);
}

struct Title {
    std::string_view said;
    std::string_view written;
};
constexpr std::array<Title, 5> kTitles = {{
    {"mr", "Mr."}, {"mister", "Mr."}, {"mrs", "Mrs."}, {"ms", "Ms."}, {"dr", "Dr."},
}};

// Words that open a place's name when a name follows ("New York", "North
// Carolina", "Lake Michigan").
constexpr std::string_view kPlaceOpeners[] = {
    "new", "north", "south", "east", "west", "lake", "mount", "fort", "port", "cape", "saint", "great"};
// Words that stand before a name as part of it ("Captain Hook", "Uncle
// Sam"), when a name follows.
constexpr std::string_view kNameTitles[] = {
    "sir", "lady", "lord", "miss", "madam", "captain", "colonel", "general", "major", "sergeant", "lieutenant",
    "admiral", "president", "senator", "governor", "judge", "professor", "father", "sister", "brother", "uncle",
    "aunt", "cousin", "king", "queen", "prince", "princess", "duke", "duchess", "count", "countess", "pope",
    "bishop", "reverend"};
// Names that follow a word without making one name with it ("rose Monday").
constexpr std::string_view kDaysAndMonths[] = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "january", "february", "april",
    "june", "july", "september", "october", "november", "december"};
// Names made of words that are not names on their own.
struct NamePair {
    std::string_view first;
    std::string_view second;
};
constexpr std::array<NamePair, 4> kNamePairs = {{
    {"united", "states"}, {"united", "kingdom"}, {"united", "nations"}, {"new", "jersey"},
}};

bool isTitle(std::string_view word) {
    return std::any_of(kTitles.begin(), kTitles.end(), [&](const Title& title) {
        return title.written.substr(0, title.written.size() - 1) == word;
    });
}

std::string capitalized(std::string word) {
    if (!word.empty()) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    return word;
}

bool isFirstPersonI(std::string_view word) { return word == "i" || word.rfind("i'", 0) == 0; }

bool endsWithAnyOf(std::string_view text, std::string_view marks) {
    return !text.empty() && marks.find(text.back()) != std::string_view::npos;
}

// A word, a number written in digits, or a spoken mark, with its time.
struct Item {
    enum class Type { word, number, mark };
    Type type = Type::word;
    std::string text;  // a word as said, or a number's digits
    const SpokenMark* mark = nullptr;
    double seconds = 0;
    double pauseBefore = 0;
};

std::vector<Item> itemsOf(const std::vector<HeardWord>& heard) {
    std::vector<std::string> said;
    said.reserve(heard.size());
    for (const auto& word : heard) said.push_back(word.word);
    const auto numbers = writtenNumbers(said);
    auto number = numbers.begin();
    std::vector<Item> items;
    for (std::size_t i = 0; i < heard.size();) {
        Item item;
        item.pauseBefore = i > 0 ? std::max(0.0, heard[i].start - heard[i - 1].end) : 0.0;
        std::size_t count = 1;
        if (number != numbers.end() && number->first == i) {
            item.type = Item::Type::number;
            item.text = number->text;
            count = number->count;
            ++number;
        } else if (const auto* mark = spokenMarkOf(heard[i].word)) {
            item.type = Item::Type::mark;
            item.mark = mark;
        } else {
            item.text = heard[i].word;
        }
        for (std::size_t j = i; j < i + count; ++j) item.seconds += std::max(0.0, heard[j].end - heard[j].start);
        items.push_back(std::move(item));
        i += count;
    }
    return items;
}

class UtteranceWriter {
public:
    explicit UtteranceWriter(std::vector<Item> items) : items_(std::move(items)) {}

    std::vector<WrittenToken> write(bool ended) {
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (items_[i].type == Item::Type::mark) {
                addMark(i);
            } else {
                addWord(i);
            }
        }
        finish(ended);
        return std::move(tokens_);
    }

private:
    bool isWordAt(std::size_t index) const {
        return index < items_.size() && items_[index].type == Item::Type::word;
    }
    std::string_view wordAt(std::size_t index) const {
        return isWordAt(index) ? std::string_view(items_[index].text) : std::string_view();
    }

    void addWord(std::size_t index) {
        const Item& item = items_[index];
        if (mayTakeCommaBefore(index)) tokens_.back().text += ',';
        std::string text = writtenWord(index);
        if (!joiner_.empty() && !tokens_.empty()) {
            tokens_.back().text += joiner_ + text;
            tokens_.back().seconds += item.seconds + carried_;
        } else {
            tokens_.push_back({prefix_ + text, item.seconds + carried_});
            prefix_.clear();
        }
        joiner_.clear();
        carried_ = 0;
        sentenceStart_ = false;
        lastMark_ = nullptr;
    }

    // A pause between two words long enough for a comma, where a comma may
    // stand.
    bool mayTakeCommaBefore(std::size_t index) const {
        const Item& item = items_[index];
        if (tokens_.empty() || index == 0 || items_[index - 1].type == Item::Type::mark) return false;
        if (item.pauseBefore < kCommaPauseSeconds || !joiner_.empty() || !prefix_.empty()) return false;
        if (endsWithAnyOf(tokens_.back().text, ",;:.?!\"")) return false;
        const std::string_view before = wordAt(index - 1);
        if (isOneOf(before, kNoCommaAfter) || isOneOf(before, kNoCommaAfterToo)) return false;
        return !isOneOf(wordAt(index), kNoCommaBefore);
    }

    std::string writtenWord(std::size_t index) {
        const Item& item = items_[index];
        const bool capital = sentenceStart_ || capitalNext_;
        capitalNext_ = false;
        if (item.type == Item::Type::number) return item.text;
        const std::string& word = item.text;
        for (const auto& title : kTitles) {
            if (word == title.said) {
                capitalNext_ = true;
                return std::string(title.written);
            }
        }
        if (word == "doctor" && isWordAt(index + 1) && properName(wordAt(index + 1))) {
            capitalNext_ = true;
            return "Dr.";
        }
        // A letter's greeting names its reader: "Dear John".
        if (word == "dear" && index == sentenceFirst_) capitalNext_ = true;
        if (isFirstPersonI(word)) return capitalized(word);
        if (const auto name = properName(word)) return std::string(*name);
        if (capital || isNameOpener(index) || closesNamePair(index) || opensFullName(index)) return capitalized(word);
        return word;
    }

    // A given name or a title that is an ordinary word too, before a name
    // that is none: "Bill Clinton", "Captain Hook".
    bool opensFullName(std::size_t index) const {
        const std::string_view word = wordAt(index);
        if (!mayBeName(word) && !isOneOf(word, kNameTitles)) return false;
        if (isOneOf(word, kNoCommaAfter) || isOneOf(word, kNoCommaAfterToo)) return false;
        const std::string_view next = wordAt(index + 1);
        return !isOneOf(next, kDaysAndMonths) && properName(next).has_value();
    }

    bool isNameOpener(std::size_t index) const {
        const std::string_view word = wordAt(index);
        if (isOneOf(word, kPlaceOpeners) && isWordAt(index + 1) && properName(wordAt(index + 1))) return true;
        return std::any_of(kNamePairs.begin(), kNamePairs.end(), [&](const NamePair& pair) {
            return word == pair.first && wordAt(index + 1) == pair.second;
        });
    }

    bool closesNamePair(std::size_t index) const {
        const std::string_view word = wordAt(index);
        return index > 0 && std::any_of(kNamePairs.begin(), kNamePairs.end(), [&](const NamePair& pair) {
                   return word == pair.second && wordAt(index - 1) == pair.first;
               });
    }

    void addMark(std::size_t index) {
        const Item& item = items_[index];
        const SpokenMark& mark = *item.mark;
        lastMark_ = &mark;
        switch (mark.kind) {
            case MarkKind::pause:
                if (!attach(mark.written, item.seconds)) return;
                break;
            case MarkKind::sentenceEnd:
                if (!tokens_.empty() && endsWithAnyOf(tokens_.back().text, ",;:"))
                    tokens_.back().text.pop_back();  // "comma period": the period
                if (!tokens_.empty() && endsWithAnyOf(tokens_.back().text, ".?!")) {
                    carried_ += item.seconds;
                } else if (!attach(mark.written, item.seconds)) {
                    return;
                }
                startSentence(index + 1);
                break;
            case MarkKind::lineBreak:
                // A paragraph closes its sentence; a line ("Dear Sue" and a new
                // line, an item of a list) need not.
                if (std::string_view(mark.written) == "\n\n") closeSentence();
                prefix_ += mark.written;
                carried_ += item.seconds;
                startSentence(index + 1);
                break;
            case MarkKind::openQuote:
                prefix_ += mark.written;
                carried_ += item.seconds;
                capitalNext_ = true;
                break;
            case MarkKind::closeQuote:
                attach(mark.written, item.seconds);
                break;
            case MarkKind::hyphen:
            case MarkKind::dash:
                if (tokens_.empty()) {
                    carried_ += item.seconds;
                } else {
                    joiner_ = mark.written;
                    tokens_.back().seconds += item.seconds;
                }
                break;
        }
    }

    // A mark written after the word before it; none to take it (the first
    // thing said, "comma" after a committed sentence): left out.
    bool attach(std::string_view written, double seconds) {
        joiner_.clear();
        if (tokens_.empty()) {
            carried_ += seconds;
            return false;
        }
        auto& last = tokens_.back();
        // American usage: a comma or full stop goes inside a closing quote.
        const bool insideQuote = (written == "," || written == ".") && last.text.size() > 1 && last.text.back() == '"';
        if (insideQuote) {
            last.text.insert(last.text.size() - 1, written);
        } else {
            last.text += written;
        }
        last.seconds += seconds + carried_;
        carried_ = 0;
        return true;
    }

    void startSentence(std::size_t firstItem) {
        sentenceStart_ = true;
        sentenceFirst_ = firstItem;
    }

    // The end mark a sentence gets without one spoken: "?" for a question.
    void closeSentence() {
        if (tokens_.empty()) return;
        std::string_view text = tokens_.back().text;
        if (text.size() > 1 && text.back() == '"') text.remove_suffix(1);
        if (endsWithAnyOf(text, ",;:.?!\n") || !joiner_.empty()) return;
        attach(isQuestion(sentenceOpening()) ? "?" : ".", 0);
    }

    std::vector<std::string> sentenceOpening() const {
        std::vector<std::string> opening;
        for (std::size_t i = sentenceFirst_; i < items_.size() && opening.size() < 2; ++i) {
            if (items_[i].type == Item::Type::mark) continue;
            opening.push_back(items_[i].text);
        }
        return opening;
    }

    void finish(bool ended) {
        // A dash said last is left open for what comes next; a hyphen joins
        // nothing.
        if (!tokens_.empty() && lastMark_ && lastMark_->kind == MarkKind::dash) tokens_.back().text += joiner_;
        joiner_.clear();
        // A line break said last belongs before whatever comes next
        // (TextContinuation); an open quote with nothing after it is left out.
        const auto breaks = std::count(prefix_.begin(), prefix_.end(), '\n');
        const std::string trailingBreak(static_cast<std::size_t>(breaks), '\n');
        prefix_.clear();
        if (tokens_.empty()) return;
        tokens_.back().seconds += carried_;
        const bool endsInMark = lastMark_ && lastMark_->kind != MarkKind::closeQuote;
        if (ended && !endsInMark) closeSentence();
        tokens_.back().text += trailingBreak;
    }

    std::vector<Item> items_;
    std::vector<WrittenToken> tokens_;
    bool sentenceStart_ = true;
    std::size_t sentenceFirst_ = 0;  // the item the sentence being written starts at
    bool capitalNext_ = false;       // after a title or an open quote
    std::string prefix_;             // an open quote or line break, written before the next word
    std::string joiner_;             // a hyphen or dash joining the next word to the last
    double carried_ = 0;             // the time of marks not written yet, or left out
    const SpokenMark* lastMark_ = nullptr;  // the last thing said, when it was a mark
};

std::vector<WrittenToken> wordsAsHeard(const std::vector<HeardWord>& words) {
    std::vector<WrittenToken> tokens;
    tokens.reserve(words.size());
    for (const auto& word : words) {
        const auto* mark = spokenMarkOf(word.word);
        tokens.push_back({mark ? std::string(mark->spoken) : word.word, std::max(0.0, word.end - word.start)});
    }
    return tokens;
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

std::vector<WrittenToken> writeWords(const std::vector<HeardWord>& words, bool punctuate, bool ended) {
    if (!punctuate) return wordsAsHeard(words);
    return UtteranceWriter(itemsOf(words)).write(ended);
}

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
