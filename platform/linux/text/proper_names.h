// Words English always writes with a capital: names of people and places,
// days, months, languages, nationalities, acronyms. The table is made at
// build time from Debian's word list wamerican (a word the list holds only
// capitalized is a name), so that the program neither reads nor needs the
// list when it runs, and writes the same text wherever it is installed.
// Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace vantorel::linux_platform {

// "london" -> "London", "nasa" -> "NASA", "mccain" -> "McCain"; nothing for
// a word written in lower case ("bill", "may", "table"). `word` is in lower
// case.
std::optional<std::string_view> properName(std::string_view word);

}  // namespace vantorel::linux_platform
