#include "platform/linux/text/model_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "platform/linux/text/spoken_marks.h"
#include "platform/linux/text/written_numbers.h"

namespace vantorel::linux_platform {
namespace {

constexpr std::string_view kLeading = "\"([";
constexpr std::string_view kTrailing = ",;:.?!\")]";
constexpr std::string_view kEndMarks = ".?!";

bool hasAnyOf(std::string_view text, std::string_view chars) {
    return text.find_first_of(chars) != std::string_view::npos;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool startsUpper(std::string_view word) {
    return !word.empty() && std::isupper(static_cast<unsigned char>(word.front()));
}

// Words whose full stop is part of them, not the end of a sentence.
constexpr std::string_view kAbbreviations[] = {"mr", "mrs", "ms", "dr", "st", "jr", "sr", "prof", "vs", "etc"};

// A word of the model's text and the punctuation around it: `"Hello,` is
// `"`, `Hello` and `,`.
struct ModelWord {
    std::string lead;
    std::string core;
    std::string trail;
    std::size_t letters = 0;
};

std::vector<ModelWord> modelWords(std::string_view text) {
    std::vector<ModelWord> words;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(" \t\n\r", at);
        if (start == std::string_view::npos) break;
        auto end = text.find_first_of(" \t\n\r", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view chunk = text.substr(start, end - start);
        at = end;
        ModelWord word;
        const auto coreStart = std::min(chunk.find_first_not_of(kLeading), chunk.size());
        word.lead = chunk.substr(0, coreStart);
        chunk.remove_prefix(coreStart);
        const auto coreEnd = chunk.find_last_not_of(kTrailing);
        const auto coreSize = coreEnd == std::string_view::npos ? 0 : coreEnd + 1;
        word.core = chunk.substr(0, coreSize);
        word.trail = chunk.substr(coreSize);
        // "Mr.", "U.S.", "a.m.": the full stop belongs to the word.
        const bool abbreviation = std::find(std::begin(kAbbreviations), std::end(kAbbreviations),
                                            lowered(word.core)) != std::end(kAbbreviations);
        if (word.trail.starts_with('.') && !word.core.empty() &&
            (abbreviation || word.core.find('.') != std::string::npos)) {
            word.core += '.';
            word.trail.erase(0, 1);
        }
        for (const char c : word.core) word.letters += std::isalnum(static_cast<unsigned char>(c)) || (c & 0x80);
        words.push_back(std::move(word));
    }
    return words;
}

// How a mark's words may be spelt besides the dictionary's way.
struct MarkSpelling {
    std::string_view spoken;
    std::string_view token;
};
constexpr std::array<MarkSpelling, 3> kOtherSpellings = {{
    {"semi-colon", "mark:semicolon"},
    {"newline", "mark:new-line"},
    {"full-stop", "mark:full-stop"},
}};

// Words after which a mark's words are words: "a comma", "the new line".
constexpr std::string_view kDeterminers[] = {
    "a", "an", "the", "this", "that", "these", "those", "each", "every", "any", "no", "one", "per", "my",
    "your", "his", "her", "its", "our", "their", "which", "what", "same", "another", "whose"};

bool isDeterminer(std::string_view lower) {
    return std::find(std::begin(kDeterminers), std::end(kDeterminers), lower) != std::end(kDeterminers);
}

std::vector<std::string> wordsOf(std::string_view phrase) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at <= phrase.size()) {
        auto space = phrase.find(' ', at);
        if (space == std::string_view::npos) space = phrase.size();
        words.emplace_back(phrase.substr(at, space - at));
        at = space + 1;
    }
    return words;
}

// A run of the model's words read as one thing: a word, a number written in
// digits, or a spoken mark.
struct Element {
    const SpokenMark* mark = nullptr;
    std::string text;   // a word or a number as written; empty for a mark
    std::string lead;   // the model's punctuation before its first word
    std::string trail;  // ... and after its last
    std::size_t letters = 0;
};

class SegmentReader {
public:
    explicit SegmentReader(std::vector<ModelWord> words) : words_(std::move(words)) {}

    std::vector<Element> read() {
        std::vector<Element> elements;
        for (std::size_t i = 0; i < words_.size();) {
            std::size_t count = 0;
            if (const SpokenMark* mark = markAt(i, count)) {
                Element element;
                element.mark = mark;
                element.lead = words_[i].lead;
                element.trail = words_[i + count - 1].trail;
                for (std::size_t j = i; j < i + count; ++j) element.letters += words_[j].letters;
                elements.push_back(std::move(element));
                i += count;
                continue;
            }
            const std::size_t runEnd = wordRunEnd(i);
            addWords(i, runEnd, elements);
            i = runEnd;
        }
        return elements;
    }

private:
    // The spoken mark whose words start at `index`, and how many words it
    // takes; null where none is said.
    const SpokenMark* markAt(std::size_t index, std::size_t& count) const {
        const SpokenMark* found = nullptr;
        for (const auto& mark : spokenMarks()) {
            if (const auto n = matches(index, mark.spoken); n > count) {
                found = &mark;
                count = n;
            }
        }
        for (const auto& spelling : kOtherSpellings) {
            if (const auto n = matches(index, spelling.spoken); n > count) {
                found = spokenMarkOf(spelling.token);
                count = n;
            }
        }
        // The model sometimes writes a mark of two words said on its own as
        // a sentence with a comma inside ("leave? Question, Mark."): a mark
        // still, where its words are the whole sentence. Elsewhere the comma
        // stays ("I have a question, Mark.": a name).
        if (!found) {
            for (const auto& mark : spokenMarks()) {
                if (const auto n = matches(index, mark.spoken, /*commasBetween=*/true); n > count &&
                    isOwnSentence(index, n)) {
                    found = &mark;
                    count = n;
                }
            }
        }
        if (found && !saidAsMark(index, count, *found)) {
            found = nullptr;
            count = 0;
        }
        return found;
    }

    // How many words from `index` spell `phrase` (no punctuation between
    // them, or commas alone with `commasBetween`), or 0.
    std::size_t matches(std::size_t index, std::string_view phrase, bool commasBetween = false) const {
        const auto said = wordsOf(phrase);
        if (index + said.size() > words_.size()) return 0;
        for (std::size_t j = 0; j < said.size(); ++j) {
            const ModelWord& word = words_[index + j];
            if (lowered(word.core) != said[j]) return 0;
            if (j > 0 && !word.lead.empty()) return 0;
            if (j + 1 < said.size() && !word.trail.empty() && !(commasBetween && word.trail == ",")) return 0;
        }
        return said.size();
    }

    // The `count` words from `index` are a sentence of their own.
    bool isOwnSentence(std::size_t index, std::size_t count) const {
        const bool startsOne = index == 0 || hasAnyOf(words_[index - 1].trail, kEndMarks);
        const bool endsOne = index + count == words_.size() || hasAnyOf(words_[index + count - 1].trail, kEndMarks);
        return count > 1 && startsOne && endsOne;
    }

    bool saidAsMark(std::size_t index, std::size_t count, const SpokenMark& mark) const {
        const ModelWord* before = index > 0 ? &words_[index - 1] : nullptr;
        const ModelWord& last = words_[index + count - 1];
        const ModelWord* after = index + count < words_.size() ? &words_[index + count] : nullptr;
        const bool joinedBefore = before && before->trail.empty() && words_[index].lead.empty();
        const bool joinedAfter = after && last.trail.empty() && after->lead.empty();
        if (joinedBefore && isDeterminer(lowered(before->core))) return false;
        if (joinedAfter && lowered(after->core) == "of") return false;
        // "Colon", "Dash" inside a sentence: a name.
        const std::string_view spoken = mark.spoken;
        const bool oneWord = spoken.find(' ') == std::string_view::npos;
        const bool sentenceStart = !before || hasAnyOf(before->trail, kEndMarks);
        if (oneWord && spoken != "comma" && spoken != "semicolon" && startsUpper(words_[index].core) &&
            !sentenceStart)
            return false;
        // "Period" is said as a mark where a sentence ends: the model heard
        // a pause or a sentence there too, or the segment ends ("the trial
        // period ended" is no mark).
        if (spoken == "period") {
            const bool pausedAround = !last.trail.empty() || !joinedBefore;
            std::size_t unused = 0;
            const bool sentenceAfter = !after || startsUpper(after->core) || markAt(index + count, unused);
            return pausedAround || sentenceAfter;
        }
        return true;
    }

    // One past the last word of the run from `index` that no punctuation
    // or spoken mark cuts: the words a number may be read from.
    std::size_t wordRunEnd(std::size_t index) const {
        std::size_t end = index;
        std::size_t unused = 0;
        while (end < words_.size()) {
            if (end > index && (!words_[end].lead.empty() || markAt(end, unused))) break;
            unused = 0;
            ++end;
            if (!words_[end - 1].trail.empty()) break;
        }
        return end;
    }

    void addWords(std::size_t first, std::size_t end, std::vector<Element>& elements) const {
        std::vector<std::string> lower;
        for (std::size_t i = first; i < end; ++i) lower.push_back(lowered(words_[i].core));
        const auto numbers = writtenNumbers(lower);
        auto number = numbers.begin();
        for (std::size_t i = first; i < end;) {
            Element element;
            std::size_t count = 1;
            if (number != numbers.end() && first + number->first == i) {
                element.text = number->text;
                count = number->count;
                ++number;
            } else {
                element.text = words_[i].core;
            }
            element.lead = words_[i].lead;
            element.trail = words_[i + count - 1].trail;
            for (std::size_t j = i; j < i + count; ++j) element.letters += words_[j].letters;
            elements.push_back(std::move(element));
            i += count;
        }
    }

    std::vector<ModelWord> words_;
};

// A written token while it is being written: the model's punctuation
// before and after apart from its word, so that a spoken mark can take the
// model's place.
struct Piece {
    std::string lead;
    std::string core;
    std::string trail;
    bool trailSpoken = false;  // `trail` is a mark said by name
    bool closeQuote = false;   // a spoken close quote after it
    std::string afterQuote;    // a mark after the close quote
    std::size_t letters = 0;

    std::string text() const {
        if (!closeQuote) return lead + core + trail;
        return lead + core + trail + "\"" + afterQuote;
    }
};

void capitalizeFirst(std::string& word) {
    const auto letter = std::find_if(word.begin(), word.end(), [](char c) {
        return std::isalpha(static_cast<unsigned char>(c)) || (c & 0x80);
    });
    if (letter != word.end()) *letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*letter)));
}

class SegmentWriter {
public:
    std::vector<WrittenToken> write(const std::vector<Element>& elements, double seconds) {
        for (const auto& element : elements) {
            if (element.mark) {
                addMark(element);
            } else {
                addWord(element);
            }
        }
        return finish(seconds);
    }

private:
    void addWord(const Element& element) {
        std::string text = element.text;
        const bool goesOn = lastMark_ && (lastMark_->kind == MarkKind::pause || lastMark_->kind == MarkKind::hyphen ||
                                          lastMark_->kind == MarkKind::dash);
        if (capitalNext_) {
            capitalizeFirst(text);
        } else if (goesOn && modelEndedBefore_) {
            continueSentence(text);
        }
        if (!joiner_.empty() && !pieces_.empty()) {
            Piece& piece = pieces_.back();
            piece.core += joiner_ + element.lead + text;
            piece.trail = element.trail;
            piece.trailSpoken = false;
            piece.letters += element.letters + pending_;
        } else {
            pieces_.push_back({prefix_ + element.lead, text, element.trail, false, false, {}, element.letters + pending_});
        }
        prefix_.clear();
        joiner_.clear();
        pending_ = 0;
        capitalNext_ = false;
        lastMark_ = nullptr;
        modelEndedBefore_ = hasAnyOf(element.trail, kEndMarks);
    }

    void addMark(const Element& element) {
        const SpokenMark& mark = *element.mark;
        lastMark_ = &mark;
        modelEndedBefore_ = modelEndedBefore_ || hasAnyOf(element.lead + element.trail, kEndMarks);
        pending_ += element.letters;
        Piece* last = pieces_.empty() ? nullptr : &pieces_.back();
        switch (mark.kind) {
            case MarkKind::pause:
            case MarkKind::sentenceEnd:
                if (mark.kind == MarkKind::sentenceEnd) capitalNext_ = true;
                joiner_.clear();
                if (last) attach(*last, mark);
                break;
            case MarkKind::lineBreak:
                // The model's comma stands for the pause before the words;
                // its end of a sentence stays.
                if (last && !last->trailSpoken && !last->closeQuote && last->trail == ",") last->trail.clear();
                joiner_.clear();
                prefix_ += mark.written;
                capitalNext_ = true;
                break;
            case MarkKind::openQuote:
                prefix_ += mark.written;
                capitalNext_ = true;
                break;
            case MarkKind::closeQuote:
                if (!last || last->closeQuote) break;
                last->closeQuote = true;
                // "there close quote, and": the comma goes inside the quote.
                if (last->trail.empty()) {
                    for (const char c : element.trail) {
                        if (c != '"') last->trail += c;
                    }
                }
                takePending(*last);
                break;
            case MarkKind::hyphen:
            case MarkKind::dash:
                if (!last) break;
                if (!last->trailSpoken && !last->closeQuote) last->trail.clear();
                joiner_ = mark.written;
                takePending(*last);
                break;
        }
    }

    // A comma or end mark said after `piece`, in place of the model's own:
    // an end mark said after a comma takes its place, a comma said after an
    // end mark does not.
    void attach(Piece& piece, const SpokenMark& mark) {
        std::string& trail = piece.closeQuote && mark.kind == MarkKind::sentenceEnd && std::string_view(mark.written) != "."
                                 ? piece.afterQuote
                                 : piece.trail;
        if (piece.trailSpoken && hasAnyOf(trail, kEndMarks) && mark.kind == MarkKind::pause) {
            takePending(piece);
            return;
        }
        // American usage: a comma or full stop goes inside a closing quote.
        trail = mark.written;
        if (&trail == &piece.trail) piece.afterQuote.clear();
        piece.trailSpoken = true;
        takePending(piece);
    }

    void takePending(Piece& piece) {
        piece.letters += pending_;
        pending_ = 0;
    }

    std::vector<WrittenToken> finish(double seconds) {
        // A dash said last is left open for what comes next; a hyphen joins
        // nothing.
        if (!pieces_.empty() && joiner_ == "\u2014") pieces_.back().trail += joiner_;
        std::string breaks;
        for (const char c : prefix_) {
            if (c == '\n') breaks += c;
        }
        std::vector<WrittenToken> tokens;
        if (pieces_.empty()) {
            if (!breaks.empty()) tokens.push_back({breaks, seconds});
            return tokens;
        }
        pieces_.back().letters += pending_;
        std::size_t letters = 0;
        for (const auto& piece : pieces_) letters += piece.letters;
        for (const auto& piece : pieces_) {
            const double share = letters > 0 ? static_cast<double>(piece.letters) / static_cast<double>(letters)
                                             : 1.0 / static_cast<double>(pieces_.size());
            tokens.push_back({piece.text(), seconds * share});
        }
        tokens.back().text += breaks;
        return tokens;
    }

    std::vector<Piece> pieces_;
    std::string prefix_;  // line breaks and an open quote, written before the next word
    std::string joiner_;  // a hyphen or dash joining the next word to the last
    std::size_t pending_ = 0;  // letters of marks said since the last word, not yet written
    bool capitalNext_ = false;
    bool modelEndedBefore_ = false;  // the model ended a sentence since the last word
    const SpokenMark* lastMark_ = nullptr;  // what was said since the last word, when a mark
};

}  // namespace

std::vector<WrittenToken> writeModelText(std::string_view text, double seconds) {
    const auto elements = SegmentReader(modelWords(text)).read();
    return SegmentWriter().write(elements, std::max(0.0, seconds));
}

std::string withoutRepeatedEnding(std::string_view text) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < text.size();) {
        const auto start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos) break;
        const auto end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    // A loop cut short may lack the mark its phrase ends in, and its first
    // round may have begun the sentence with a capital ("If the red ..., if
    // the red ...").
    const auto same = [](std::string_view a, std::string_view b) {
        const auto bare = [](std::string_view word) {
            while (!word.empty() && std::string_view(".,;:?!").find(word.back()) != std::string_view::npos)
                word.remove_suffix(1);
            return word;
        };
        a = bare(a);
        b = bare(b);
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
            return std::tolower(x) == std::tolower(y);
        });
    };
    const std::size_t count = words.size();
    std::size_t keep = count;
    for (std::size_t period = 3; period * 3 <= count; ++period) {
        // The earliest word from which every word is the one a period later.
        std::size_t start = count - period;
        while (start > 0 && same(words[start - 1], words[start - 1 + period])) --start;
        if (count - start >= 3 * period) keep = std::min(keep, start + period);
    }
    if (keep == count) return std::string(text);
    std::string kept;
    for (std::size_t i = 0; i < keep; ++i) {
        if (i) kept += ' ';
        kept += words[i];
    }
    return kept;
}

}  // namespace vantorel::linux_platform
