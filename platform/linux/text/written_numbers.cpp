/*
 * Turns runs of number words into digits in one pass from left to right. NumberReader sorts the
 * words into lexemes and, from a given position, tries a year before a cardinal; the Said it
 * returns holds the value apart from its spelling. digitsOf and writtenAsDigits choose the
 * spelling from that record, and writtenNumbers then adds percent and dollar signs and passes over
 * numbers that touch other number words. Words are compared exactly with lower-case spellings.
 */
#include "platform/linux/text/written_numbers.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vantorel::linux_platform {
namespace {

// The kind of a word decides where it may stand in a number. `a`, `andWord`, `point` and `oh`
// count only through the words around them, so isNumberWord leaves them out.
enum class Kind {
    other,
    zero,
    unit,      // one .. nine
    teen,      // ten .. nineteen
    tens,      // twenty .. ninety
    tensUnit,  // twenty-five
    hundred,
    scale,     // thousand, million, billion, trillion
    andWord,
    a,
    point,
    oh,
    percent,
    per,
    cent,
    dollar,
    cents,
    plural,  // hundreds, thousands, twenties: numbers that stay words
};

// A default Lexeme is an ordinary word, which ends any number being read. "oh" keeps the default
// value 0, and readDecimals relies on that to write it as a zero.
struct Lexeme {
    Kind kind = Kind::other;
    std::uint64_t value = 0;
    bool ordinal = false;
};

// The index is the value here and in kSmallOrdinal, and the tens digit in the tables of tens, so
// the order of the entries must not change.
constexpr std::array<std::string_view, 20> kSmall = {
    "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
    "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<std::string_view, 20> kSmallOrdinal = {
    "zeroth", "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth",
    "tenth", "eleventh", "twelfth", "thirteenth", "fourteenth", "fifteenth", "sixteenth", "seventeenth",
    "eighteenth", "nineteenth"};
constexpr std::array<std::string_view, 10> kTens = {
    "", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::array<std::string_view, 10> kTensOrdinal = {
    "", "", "twentieth", "thirtieth", "fortieth", "fiftieth", "sixtieth", "seventieth", "eightieth", "ninetieth"};
constexpr std::array<std::string_view, 10> kTensPlural = {
    "", "tens", "twenties", "thirties", "forties", "fifties", "sixties", "seventies", "eighties", "nineties"};

struct ScaleWord {
    std::string_view word;
    std::string_view ordinal;
    std::string_view plural;
    std::uint64_t value;
};
// "hundred" is listed for its spellings but gets a kind of its own in lexemeOf: it multiplies
// inside a group, while the larger words close the group.
constexpr std::array<ScaleWord, 5> kScales = {{
    {"hundred", "hundredth", "hundreds", 100},
    {"thousand", "thousandth", "thousands", 1000},
    {"million", "millionth", "millions", 1000000},
    {"billion", "billionth", "billions", 1000000000},
    {"trillion", "trillionth", "trillions", 1000000000000},
}};

std::optional<Lexeme> smallOrTens(std::string_view word) {
    for (std::size_t i = 0; i < kSmall.size(); ++i) {
        const Kind kind = i == 0 ? Kind::zero : i < 10 ? Kind::unit : Kind::teen;
        if (word == kSmall[i]) return Lexeme{kind, i, false};
        if (i > 0 && word == kSmallOrdinal[i]) return Lexeme{kind, i, true};
    }
    for (std::size_t i = 2; i < kTens.size(); ++i) {
        if (word == kTens[i]) return Lexeme{Kind::tens, i * 10, false};
        if (word == kTensOrdinal[i]) return Lexeme{Kind::tens, i * 10, true};
    }
    return std::nullopt;
}

Lexeme lexemeOf(std::string_view word) {
    if (auto small = smallOrTens(word)) return *small;
    // "twenty-five", "thirty-first": the dictionary spells a few so.
    if (const auto dash = word.find('-'); dash != std::string_view::npos) {
        const auto tens = smallOrTens(word.substr(0, dash));
        const auto unit = smallOrTens(word.substr(dash + 1));
        // The second half decides whether the whole is ordinal: "thirty-first" is 31 and ordinal.
        // "twenty-ten" or "twentieth-one" is an ordinary word.
        if (tens && unit && tens->kind == Kind::tens && !tens->ordinal && unit->kind == Kind::unit)
            return {Kind::tensUnit, tens->value + unit->value, unit->ordinal};
        return {};
    }
    for (const auto& scale : kScales) {
        const Kind kind = scale.value == 100 ? Kind::hundred : Kind::scale;
        if (word == scale.word) return {kind, scale.value, false};
        if (word == scale.ordinal) return {kind, scale.value, true};
        if (word == scale.plural) return {Kind::plural};
    }
    for (const auto plural : kTensPlural) {
        if (!plural.empty() && word == plural) return {Kind::plural};
    }
    if (word == "dozens" || word == "scores") return {Kind::plural};
    if (word == "and") return {Kind::andWord};
    if (word == "a") return {Kind::a};
    if (word == "point") return {Kind::point};
    if (word == "oh") return {Kind::oh};
    if (word == "percent") return {Kind::percent};
    if (word == "per") return {Kind::per};
    if (word == "cent") return {Kind::cent};
    if (word == "dollars" || word == "dollar") return {Kind::dollar};
    if (word == "cents") return {Kind::cents};
    return {};
}

bool isNumberWord(const Lexeme& lexeme) {
    switch (lexeme.kind) {
        case Kind::zero:
        case Kind::unit:
        case Kind::teen:
        case Kind::tens:
        case Kind::tensUnit:
        case Kind::hundred:
        case Kind::scale:
        case Kind::plural: return true;
        default: return false;
    }
}

// A number as said, before it is written.
struct Said {
    std::size_t end = 0;  // one past its last word
    // Multiplied out for a whole number, but only the part before the point when there are
    // decimals: "two point five million" has value 2, decimals "5" and roundScale 1000000.
    std::uint64_t value = 0;
    std::string decimals;  // after "point"
    bool ordinal = false;
    bool startsWithA = false;   // "a hundred"
    bool aloneAfterA = false;   // nothing but "a" and one scale word
    // Counts the words read, without "and" and a leading "a".
    std::size_t numberWords = 0;
    std::uint64_t roundScale = 0;  // "five million": the value is a count of millions
    bool year = false;
};

// Lexemes are made once, one for each word, so an index means the same in both lists. The reader
// keeps no position: the caller passes one in and goes on from Said::end.
class NumberReader {
public:
    explicit NumberReader(const std::vector<std::string>& words) {
        lexemes_.reserve(words.size());
        for (const auto& word : words) lexemes_.push_back(lexemeOf(word));
    }

    const std::vector<Lexeme>& lexemes() const { return lexemes_; }

    std::optional<Said> read(std::size_t at) const {
        // The year must be tried first, since a cardinal would stop after the first pair:
        // "nineteen eighty four" would give 19 and leave 84 behind.
        if (auto year = readYear(at)) return year;
        return readCardinal(at);
    }

private:
    // A position past the end reads as an ordinary word, so looking ahead needs no bounds check.
    // at() has none and is called only for an index already known to be in range.
    Kind kindAt(std::size_t at) const { return at < lexemes_.size() ? lexemes_[at].kind : Kind::other; }
    const Lexeme& at(std::size_t index) const { return lexemes_[index]; }

    // "nineteen eighty four", "twenty twenty", "eighteen oh five": two
    // pairs of digits. Not "eleven thirty" or "twelve fifteen", which are
    // times far more often than years.
    std::optional<Said> readYear(std::size_t start) const {
        if (start >= lexemes_.size()) return std::nullopt;
        const Lexeme& century = at(start);
        const bool centuryFits = !century.ordinal && ((century.kind == Kind::teen && century.value >= 13) ||
                                                      (century.kind == Kind::tens && century.value == 20));
        if (!centuryFits) return std::nullopt;
        std::size_t next = start + 1;
        std::uint64_t rest = 0;
        bool ordinal = false;
        const Kind kind = kindAt(next);
        if (kind == Kind::oh && kindAt(next + 1) == Kind::unit) {
            rest = at(next + 1).value;
            ordinal = at(next + 1).ordinal;
            next += 2;
        } else if (kind == Kind::teen || kind == Kind::tensUnit) {
            rest = at(next).value;
            ordinal = at(next).ordinal;
            next += 1;
        } else if (kind == Kind::tens) {
            rest = at(next).value;
            ordinal = at(next).ordinal;
            next += 1;
            // A tens word may take one unit: "twenty twenty" is 2020, "twenty twenty four" is
            // 2024.
            if (!ordinal && kindAt(next) == Kind::unit) {
                rest += at(next).value;
                ordinal = at(next).ordinal;
                next += 1;
            }
        } else {
            // A unit or "hundred" in second place makes no year: readCardinal reads "twenty five"
            // as 25 and "nineteen hundred" as 1900.
            return std::nullopt;
        }
        if (ordinal) return std::nullopt;
        Said said;
        said.end = next;
        said.value = century.value * 100 + rest;
        said.numberWords = next - start;
        said.year = true;
        return said;
    }

    // What readCardinal took last, which settles what may follow. A hyphenated "twenty-five" is
    // noted as `teen`, because neither can take a unit after it.
    enum class Last { none, a, unit, teen, tens, hundred, scale, andWord };

    // Groups of up to three digits with their scales: "three hundred and
    // fifty", "two thousand and twenty four", "a hundred", "twenty first".
    std::optional<Said> readCardinal(std::size_t start) const {
        Said said;
        // Zero is handled apart because nothing but decimals may extend it: "zero point five" is
        // 0.5, while "zero five" ends after its first word.
        if (kindAt(start) == Kind::zero) {
            // "zero" alone, or before "point".
            said.end = start + 1;
            said.numberWords = 1;
            readDecimals(said);
            return said;
        }
        std::size_t index = start;
        Last last = Last::none;
        // `group` collects the part below the next scale word, and `total` the groups already
        // closed. In "two thousand three hundred and fifty", 2 closes into a total of 2000, then
        // the group grows 3, 300, 350, which makes 2350. lastScale starts at the maximum so that
        // any scale word may come first.
        std::uint64_t total = 0, group = 0, lastScale = UINT64_MAX;
        bool groupHasHundred = false;
        if (kindAt(index) == Kind::a) {
            const Kind next = kindAt(index + 1);
            // From "a", a number is read only if "hundred" or a scale word comes next. It then
            // counts as a group of 1, so "a thousand" multiplies like "one thousand".
            if ((next != Kind::hundred && next != Kind::scale) || at(index + 1).ordinal) return std::nullopt;
            group = 1;
            last = Last::a;
            said.startsWithA = true;
            ++index;
        }
        // A unit cannot follow a unit or a teen, so "one two" ends after 1 and the second word is
        // left for the next read.
        const auto unitMayFollow = [&] {
            return last == Last::none || last == Last::tens || last == Last::hundred || last == Last::scale ||
                   last == Last::andWord;
        };
        const auto tensMayFollow = [&] {
            return last == Last::none || last == Last::hundred || last == Last::scale || last == Last::andWord;
        };
        const auto nextIsTens = [&](std::size_t after) {
            const Kind next = kindAt(after);
            return next == Kind::unit || next == Kind::teen || next == Kind::tens || next == Kind::tensUnit;
        };
        for (; index < lexemes_.size() && !said.ordinal; ++index) {
            const Lexeme& lexeme = at(index);
            const Kind kind = lexeme.kind;
            if (kind == Kind::unit && unitMayFollow()) {
                group += lexeme.value;
                last = Last::unit;
            } else if ((kind == Kind::teen || kind == Kind::tensUnit) && tensMayFollow()) {
                group += lexeme.value;
                last = Last::teen;
            } else if (kind == Kind::tens && tensMayFollow()) {
                group += lexeme.value;
                last = Last::tens;
            } else if (kind == Kind::hundred && (last == Last::unit || last == Last::teen || last == Last::a) &&
                       !groupHasHundred && group < 20) {
                // "three hundred", "fifteen hundred"
                group *= 100;
                // The group was below 20, so this reaches 1900 at most. In "twenty five hundred"
                // the number ends at 25, and writtenNumbers leaves it in words because "hundred"
                // stands beside it.
                groupHasHundred = true;
                last = Last::hundred;
            } else if (kind == Kind::scale && last != Last::none && last != Last::andWord && group > 0 &&
                       lexeme.value < lastScale) {
                // Scale words must get smaller from left to right: "two thousand three million"
                // ends at 2003. This also keeps the sum far inside 64 bits.
                total += group * lexeme.value;
                // The sums agree only at the first scale word. "five million" gets 1000000 here,
                // but "two million five hundred thousand" gets 0 and is written out as 2,500,000.
                said.roundScale = group < 1000 && total == group * lexeme.value ? lexeme.value : 0;
                group = 0;
                groupHasHundred = false;
                lastScale = lexeme.value;
                last = Last::scale;
            } else if ((kind == Kind::hundred || kind == Kind::scale) && last == Last::none && lexeme.ordinal) {
                group = lexeme.value;  // "hundredth"
                last = Last::hundred;
            } else if (kind == Kind::andWord && (last == Last::hundred || last == Last::scale) &&
                       nextIsTens(index + 1)) {
                // nextIsTens has already seen a number word below a hundred behind this "and".
                // Neither the end nor the word count moves, so "two hundred and" before an
                // ordinary word leaves the "and" in the text.
                last = Last::andWord;
                continue;
            } else {
                break;
            }
            ++said.numberWords;
            // A word after the scale adds to the value, which is then no plain count of that scale
            // any more: "two million and five" becomes 2,000,005.
            if (kind != Kind::scale) said.roundScale = 0;
            said.ordinal = lexeme.ordinal;
            said.end = index + 1;
        }
        if (said.end == 0 || last == Last::a) return std::nullopt;
        said.value = total + group;
        said.aloneAfterA = said.startsWithA && said.numberWords == 1;
        // Must come after the value and the end are set, since readDecimals goes on from that end
        // and tests that value.
        if (!said.ordinal && !said.roundScale) readDecimals(said);
        return said;
    }

    // "point five", "point one four": digits one by one; then perhaps a
    // scale ("two point five million").
    void readDecimals(Said& said) const {
        std::size_t index = said.end;
        if (kindAt(index) != Kind::point) return;
        std::string digits;
        for (++index; index < lexemes_.size(); ++index) {
            const Lexeme& lexeme = at(index);
            if ((lexeme.kind != Kind::unit && lexeme.kind != Kind::zero && lexeme.kind != Kind::oh) ||
                lexeme.ordinal)
                break;
            // Kept as text so that zeros survive: "one point oh five zero" becomes 1.050.
            digits += static_cast<char>('0' + lexeme.value);
        }
        // Without a digit after "point", the number still ends before that word.
        if (digits.empty()) return;
        said.decimals = digits;
        said.numberWords += 1 + digits.size();
        said.end = index;
        // Only a million or more may follow decimals. "two point five thousand" ends at 2.5, and
        // the "thousand" beside it then keeps the number in words.
        if (kindAt(index) == Kind::scale && !at(index).ordinal && at(index).value >= 1000000 && said.value < 1000) {
            said.roundScale = at(index).value;
            said.end = index + 1;
            ++said.numberWords;
        }
    }

    std::vector<Lexeme> lexemes_;
};

std::string withThousands(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Four digits go without a separator, as years do.
    if (digits.size() <= 4) return digits;
    std::string grouped;
    // The first group takes what is left over from threes, or three digits when nothing is: 12345
    // gives 12,345 and 123456 gives 123,456.
    const std::size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    grouped = digits.substr(0, lead);
    for (std::size_t at = lead; at < digits.size(); at += 3) grouped += "," + digits.substr(at, 3);
    return grouped;
}

std::string ordinalSuffix(std::uint64_t value) {
    const auto lastTwo = value % 100;
    // Tested before the last digit, which would mislead here: 111 takes "th", but 121 takes "st".
    if (lastTwo >= 11 && lastTwo <= 13) return "th";
    switch (value % 10) {
        case 1: return "st";
        case 2: return "nd";
        case 3: return "rd";
        default: return "th";
    }
}

std::string scaleName(std::uint64_t scale) {
    for (const auto& word : kScales) {
        if (word.value == scale) return std::string(word.word);
    }
    return {};
}

// The number's digits, with its unit when it has one ("5 million").
std::string digitsOf(const Said& said) {
    if (said.roundScale >= 1000000) {
        // Without decimals the value is multiplied out and must be divided back: 5000000 / 1000000
        // gives the 5 of "5 million". With decimals it is the count already.
        const std::uint64_t count = said.decimals.empty() ? said.value / said.roundScale : said.value;
        std::string text = std::to_string(count);
        if (!said.decimals.empty()) text += "." + said.decimals;
        return text + " " + scaleName(said.roundScale);
    }
    if (said.year) return std::to_string(said.value);
    // Round thousands come here too and are written in full: "five thousand" is 5000, "twenty
    // thousand" is 20,000.
    std::string text = withThousands(said.value);
    if (!said.decimals.empty()) text += "." + said.decimals;
    if (said.ordinal) text += ordinalSuffix(said.value);
    return text;
}

// Judges the number by itself. In writtenNumbers a percent or dollar sign overrules a no, and a
// neighbouring number word overrules a yes.
bool writtenAsDigits(const Said& said) {
    if (!said.decimals.empty() || said.year) return true;
    if (said.aloneAfterA) return false;  // "a hundred times better"
    if (said.ordinal) return said.value >= 10;
    return said.value >= 10 || said.numberWords >= 2;
}

}  // namespace

// The entries come in the order of the words and do not overlap. Each gives the first word, how
// many words are replaced, and the new text; words without an entry stay as they are.
std::vector<WrittenNumber> writtenNumbers(const std::vector<std::string>& words) {
    const NumberReader reader(words);
    const auto& lexemes = reader.lexemes();
    const auto kindAt = [&](std::size_t index) { return index < lexemes.size() ? lexemes[index].kind : Kind::other; };
    const auto numberWordAt = [&](std::size_t index) { return index < lexemes.size() && isNumberWord(lexemes[index]); };
    std::vector<WrittenNumber> numbers;
    for (std::size_t index = 0; index < words.size();) {
        const auto said = reader.read(index);
        if (!said) {
            // Moving on by one word lets a number start right behind a false start: in "a five
            // percent" the read at "a" fails and the one at "five" gives 5%.
            ++index;
            continue;
        }
        std::size_t end = said->end;
        std::string text = digitsOf(*said);
        bool digits = writtenAsDigits(*said);
        const bool plain = !said->ordinal && !said->year;
        if (plain && kindAt(end) == Kind::percent) {
            text += "%";
            end += 1;
            digits = true;
        } else if (plain && kindAt(end) == Kind::per && kindAt(end + 1) == Kind::cent) {
            text += "%";
            end += 2;
            digits = true;
        } else if (plain && kindAt(end) == Kind::dollar) {
            // The sign goes in front of the whole text, scale name included: "five million
            // dollars" becomes $5 million.
            text = "$" + text;
            end += 1;
            digits = true;
            // "ten dollars and fifty cents"
            if (kindAt(end) == Kind::andWord && said->decimals.empty() && !said->roundScale) {
                const auto cents = reader.read(end + 1);
                // The amount is joined only if "cent" or "cents" follows it. Otherwise "and"
                // stays, and the second number is read by itself on a later turn.
                if (cents && !cents->ordinal && !cents->year && cents->decimals.empty() && cents->value < 100 &&
                    (kindAt(cents->end) == Kind::cents || kindAt(cents->end) == Kind::cent)) {
                    // Cents need two digits: "three dollars and five cents" is $3.05.
                    text += (cents->value < 10 ? ".0" : ".") + std::to_string(cents->value);
                    end = cents->end + 1;
                }
            }
        }
        // Beside another number ("one two three", "eleven thirty") or a
        // plural of numbers ("nineteen twenties"), digits would read wrong.
        const bool crowded = (index > 0 && numberWordAt(index - 1)) || numberWordAt(end);
        if (digits && !crowded) numbers.push_back({index, end - index, text});
        // A number left in words is passed over whole too. In "eleven thirty", the first sees a
        // number word after it and the second one before it, so both stay words.
        index = end;
    }
    return numbers;
}

}  // namespace vantorel::linux_platform
