// Build tool: reads an English word list with the usual capitals, one word a
// line (Debian's wamerican), and writes the C++ initializers of the words
// English always writes with a capital: those the list holds only
// capitalized ("London", "Monday", "NASA"), sorted by their lower-case
// spelling. A word the list also holds in lower case ("bill", "may") is an
// ordinary word that a name happens to share, and is left out.
//
//     proper_name_table_maker WORD_LIST OUTPUT
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: proper_name_table_maker WORD_LIST OUTPUT\n";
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
    std::ofstream out(argv[2]);
    out << "// Made by proper_name_table_maker from " << argv[1] << "; do not edit.\n";
    std::size_t written = 0;
    for (const auto& [key, forms] : capitalForms) {
        // Two capitalized forms ("CD" and "Cd"): which one is meant is unknown.
        if (lowerForms.count(key) || forms.size() != 1 || key.size() < 2) continue;
        if (kSaidOtherwise.count(key) || isLetterPlural(key)) continue;
        out << '"' << *forms.begin() << "\",\n";
        ++written;
    }
    if (!out || written == 0) {
        std::cerr << "proper_name_table_maker: no names written to " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
