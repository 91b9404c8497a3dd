// The setup a dictation runs with, chosen by `--model NAME|DIR` (absent: the
// default), and where its files are: a catalogue setup's in the hub's cache
// (and its token table in the program's own), a folder's inside it. The
// engine asks here for the paths; nothing here opens a model file.
// Pure functions over the file system's metadata; any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/linux/models/catalogue.h"
#include "platform/linux/models/hub_cache.h"
#include "platform/platform.h"

namespace vantorel::linux_platform::models {

// What `--model` chose: a setup of the catalogue, or a folder of files.
struct SetupChoice {
    const ModelSetup* setup = nullptr;  // weak: the catalogue's
    std::filesystem::path folder;       // when setup is null

    std::string label() const;          // the setup's name, or the folder
};

// The value of `--model`: a name of the catalogue; a path (one with a "/",
// ".", "..", or an existing folder) is a folder. Absent: the default. An
// unknown name or an empty value is an error (ModelsError::unknownSetup,
// noSetupGiven).
std::variant<SetupChoice, Error> chooseSetup(const std::optional<std::string>& value, bool optionGiven);

// The files a folder setup holds.
inline constexpr const char* kFolderEncoder = "encoder.onnx";
inline constexpr const char* kFolderDecoder = "decoder.onnx";
inline constexpr const char* kFolderTokens = "tokens.txt";
inline constexpr const char* kVoiceActivityFile = "silero_vad.onnx";
// Silero VAD 6.3 (its publisher's wheel on PyPI), shipped with the program.
inline constexpr std::uint64_t kVoiceActivitySize = 2204103;

// What the engine is given.
struct SetupFiles {
    std::filesystem::path encoder;
    std::filesystem::path mergedDecoder;
    std::filesystem::path tokens;
    std::size_t tokenCount = 0;
    std::filesystem::path voiceActivity;
};

struct LocatedSetup {
    SetupFiles files;                  // where each file is, or would be
    std::vector<std::string> missing;  // the setup's files not there whole (by size); empty: installed
    bool voiceActivityMissing = false; // the program's own voice activity model is not there
};

// Where the program's shipped voice activity model is: beside the
// executable (a build tree), else in the installation's share folder.
std::vector<std::filesystem::path> voiceActivitySearchPath();

// The chosen setup's files and which are missing. A catalogue setup's count
// when present with their pinned sizes; a folder's when regular and not
// empty. A folder may hold its own silero_vad.onnx; else the shipped one.
LocatedSetup locateSetup(const SetupChoice& choice, const CacheEnvironment& environment);

// Whether the setup's files are there (what --list-models says).
inline bool isInstalled(const LocatedSetup& located) { return located.missing.empty(); }
// Whether every file a dictation reads is there: the cheap answer to
// --check (no file opened, none hashed).
inline bool isUsable(const LocatedSetup& located) { return isInstalled(located) && !located.voiceActivityMissing; }

// The line for standard error when a dictation cannot start without them:
// what is missing and how to get it.
std::string notInstalledLine(const SetupChoice& choice, const LocatedSetup& located);

}  // namespace vantorel::linux_platform::models
