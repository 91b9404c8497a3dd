// The neural model setup that file tasks decode with, and the checks each
// of its files passes before the engine sees it. Where the files are is the
// catalogue's and the hub cache's business (models/setup_files.h); whether
// they are there, by size, is the cheap answer; the checks here open them.
//
// The engine ends the whole process (_Exit) on some bad files: a tokens line
// it cannot split or decode, a voice activity model of another kind, a
// decoder whose caches are not of rank 4. Files it merely cannot parse make
// it refuse the load. So every file is checked here first, cheaply: it
// exists, is a readable regular file, is not empty; an ONNX file is a whole
// protocol-buffer model (its top-level fields end exactly at the file's end,
// which a cut file never does) with the inputs its role needs; the tokens
// file reads line by line as the engine reads it, with the model's number of
// tokens. No sherpa-onnx code is needed (the executable has none). Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/linux/models/setup_files.h"
#include "platform/platform.h"

namespace vantorel::linux_platform {

// Where each file of the setup is: encoder, merged decoder, token table,
// the number of tokens, and the voice activity model.
using SpeechModelSetup = models::SetupFiles;

// The setup file tasks run with.
struct FileModels {
    SpeechModelSetup files;
    // Set when its files are not all there with their sizes: which are
    // missing and how to get them, for a person. A dictation is then
    // unavailable.
    std::optional<std::string> notInstalled;
};

// The setup `choice` names, found as `environment` says: stat only, no file
// opened.
FileModels locateFileModels(const models::SetupChoice& choice, const models::CacheEnvironment& environment);

// The error of a dictation whose setup is not installed
// (ModelsError::notInstalled): its description is the line that says how to
// get it.
Error notInstalledError(const FileModels& models);

// None when every file passes; else the first problem, as the recognizer's
// error (RecognizerError::modelFileUnusable) whose description names the
// file.
std::optional<Error> checkSetup(const SpeechModelSetup& setup);

}  // namespace vantorel::linux_platform
