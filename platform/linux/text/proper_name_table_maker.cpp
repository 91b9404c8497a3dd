// Build tool: reads an English word list with the usual capitals, one word a
// line (Debian's wamerican), and writes the C++ initializers of a table,
// sorted by lower-case spelling, of the words English always writes with a
// capital: those the list holds only capitalized ("London", "Monday",
// "NASA"). Words it holds both ways ("bill" and "Bill") are not in it.
//
//     proper_name_table_maker WORD_LIST NAMES
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

std::string lowerCase(std::string word) {
    for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return word;
}

bool isPlainAscii(const std::string& word) {
    return std::all_of(word.begin(), word.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && (std::isalpha(byte) || c == '\'' || c == '-' || c == '.');
    });
}

// Capitalized in the list, but said as something else far more often: name
// particles ("de", "le"), symbols of the elements ("Na", "Au"), and
// abbreviations that sound like ordinary or foreign words ("Com", "Ave").
const std::set<std::string> kSaidOtherwise = {
    "ave", "ala", "au", "bi", "bo", "che", "com", "da", "dat", "de", "del", "di", "eco", "et", "eu",
    "fe", "han", "hon", "hun", "ia", "ide", "il", "ing", "io", "jo", "jun", "ko", "la", "le", "les",
    "li", "lin", "lu", "mac", "mai", "mc", "mir", "mon", "na", "nam", "ni", "ot", "ph", "pu", "ra",
    "ru", "sen", "si", "tao", "th", "tut", "ur", "wa", "wis", "wu",
};

// A letter's plural ("a's", "i's") is not a name.
bool isLetterPlural(const std::string& key) { return key.size() == 3 && key.substr(1) == "'s"; }

// Writes the initializers of `words`, one a line; false when there are none
// or the file cannot be written.
bool writeTable(const std::vector<std::string>& words, const char* path, const char* source) {
    std::ofstream out(path);
    out << "// Made by proper_name_table_maker from " << source << "; do not edit.\n";
    for (const auto& word : words) out << '"' << word << "\",\n";
    out.close();
    if (!out || words.empty()) {
        std::cerr << "proper_name_table_maker: nothing written to " << path << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: proper_name_table_maker WORD_LIST NAMES\n";
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::cerr << "proper_name_table_maker: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::set<std::string> lowerForms;
    std::map<std::string, std::set<std::string>> capitalForms;
    std::string word;
    while (std::getline(list, word)) {
        if (word.empty() || !isPlainAscii(word)) continue;
        const auto key = lowerCase(word);
        if (key == word) {
            lowerForms.insert(key);
        } else {
            capitalForms[key].insert(word);
        }
    }
    std::vector<std::string> names;
    for (const auto& [key, forms] : capitalForms) {
        // Two capitalized forms ("CD" and "Cd"): which one is meant is unknown.
        if (forms.size() != 1 || key.size() < 2 || kSaidOtherwise.count(key) || isLetterPlural(key)) continue;
        if (!lowerForms.count(key)) names.push_back(*forms.begin());
    }
    return writeTable(names, argv[2], argv[1]) ? 0 : 1;
}
