// The written text of a neural model's transcripts, one segment a line on
// standard input, as the program writes it (model_text.h), one a line on
// standard output with its line breaks written as "\n". For measuring the
// text of a model's output beside the bare decoder's (the engine's own
// command-line decoder prints the model's text).
#include <iostream>
#include <string>

#include "platform/linux/text/model_text.h"

int main() {
    using namespace vantorel::linux_platform;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string text = joinTokens(writeModelText(line, 1.0));
        std::string escaped;
        for (const char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
        std::cout << escaped << '\n';
    }
    return 0;
}
