// The neural model setup that file tasks decode with, where its files are,
// and the checks each file passes before the engine sees it.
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

#include "platform/platform.h"

namespace vantorel::linux_platform {

// The environment variable that points the program at another folder of
// models than the one fixed at build time (tests use it).
inline constexpr const char* kSpeechModelsVariable = "VANTOREL_SPEECH_MODELS";

struct SpeechModelSetup {
    std::filesystem::path encoder;        // Moonshine's encoder
    std::filesystem::path mergedDecoder;  // Moonshine's merged decoder
    std::filesystem::path tokens;         // its tokens, base64, one per line
    std::size_t tokenCount = 0;           // lines the tokens file must have
    std::filesystem::path voiceActivity;  // Silero's voice activity model, version 5
};

// The folder of models: $VANTOREL_SPEECH_MODELS when set and not empty, else
// `builtIn`.
std::filesystem::path speechModelFolder(const std::filesystem::path& builtIn);

// The default setup in a folder of models as scripts/fetch-models.sh fills
// it: moonshine-base/{encoder.onnx,decoder.onnx,tokens.txt} and
// silero-vad/silero_vad.onnx.
SpeechModelSetup defaultSetupIn(const std::filesystem::path& folder);

// None when every file passes; else the first problem, as the recognizer's
// error (RecognizerError::modelFileUnusable) whose description names the
// file.
std::optional<Error> checkSetup(const SpeechModelSetup& setup);

}  // namespace vantorel::linux_platform
