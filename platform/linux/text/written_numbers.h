// Numbers as a writer puts them: a number said in more than one word, or from
// ten up, in digits ("twenty five" -> "25", "three hundred and fifty" ->
// "350", "three point five" -> "3.5", "fifty percent" -> "50%", "ten
// dollars" -> "$10", "twenty first" -> "21st", "nineteen eighty four" ->
// "1984"); one to nine alone stay words, as do numbers whose digits would
// read wrong: a round "a hundred", a number beside another ("one two three"),
// or before a plural of numbers ("nineteen twenties"). Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantorel::linux_platform {

struct WrittenNumber {
    std::size_t first = 0;  // the first word it was written from
    std::size_t count = 0;  // how many words ("percent", "dollars" included)
    std::string text;       // "25", "$10", "21st"
};

// The numbers among `words` (lower case, as the dictionary spells them) that
// are written in digits, in order, without overlaps.
std::vector<WrittenNumber> writtenNumbers(const std::vector<std::string>& words);

}  // namespace vantorel::linux_platform
