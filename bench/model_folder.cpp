// Makes a folder of a downloaded setup's files under the names "--model DIR"
// takes (encoder.onnx, decoder.onnx, tokens.txt), as links to where the
// download put them, for the engine's own decoders in the benchmarks.
//
//     model_folder NAME DIR      exit 1, saying why, when NAME is not installed
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/linux/models/setup_files.h"

namespace models = vantorel::linux_platform::models;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: model_folder NAME DIR\n");
        return 2;
    }
    const auto* setup = models::findSetup(argv[1]);
    if (!setup) {
        std::fprintf(stderr, "model_folder: no setup is called %s (%s)\n", argv[1], models::setupNames().c_str());
        return 1;
    }
    const models::SetupChoice choice{setup, {}};
    const auto located = models::locateSetup(choice, models::CacheEnvironment::fromProcess());
    if (!models::isInstalled(located)) {
        std::fprintf(stderr, "model_folder: %s\n", models::notInstalledLine(choice, located).c_str());
        return 1;
    }
    const fs::path folder = argv[2];
    fs::create_directories(folder);
    for (const auto& [name, target] : {std::pair{models::kFolderEncoder, located.files.encoder},
                                       std::pair{models::kFolderDecoder, located.files.mergedDecoder},
                                       std::pair{models::kFolderTokens, located.files.tokens}}) {
        fs::remove(folder / name);
        fs::create_symlink(fs::absolute(target), folder / name);
    }
    return 0;
}
