// The files of the PocketSphinx US English model, and the cheap test of
// whether they are all there and readable. Loading the model is separate.
#pragma once

#include <filesystem>

namespace vantorel::linux_platform {

struct ModelFiles {
    std::filesystem::path acousticModel;  // folder: mdef, means, variances, ...
    std::filesystem::path languageModel;  // en-us.lm.bin
    std::filesystem::path dictionary;     // cmudict-en-us.dict
};

// The layout of the Debian package pocketsphinx-en-us under `modelDirectory`.
ModelFiles modelFilesIn(const std::filesystem::path& modelDirectory);

// True when every file of the model can be opened for reading and is a
// regular file (the acoustic model a searchable folder). Opens no more than
// a handful of files; parses nothing.
bool modelIsReadable(const ModelFiles& files);

}  // namespace vantorel::linux_platform
