// The setups the program knows by name: for each, the Hugging Face
// repository and the revision its files are pinned to, every file with its
// size and SHA-256, and how the engine runs it. Names are stable words a host
// may store; "default" names the default setup. Pure data; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorel::linux_platform::models {

// One file of a repository at the setup's revision.
struct HubFile {
    std::string_view path;    // in the repository: "onnx/encoder_model_quantized.onnx"
    std::uint64_t size;       // bytes
    std::string_view sha256;  // of the content, lower-case hex
    // What the hub calls the file's content, and so the name of its blob in
    // the cache: the SHA-256 for a file kept in Git LFS, the Git blob's SHA-1
    // for a small file kept in Git itself.
    std::string_view blob;
};

// The kinds of model the engine runs. One for now.
enum class EngineKind { moonshine };

// What the engine is given, as indexes into the setup's files.
struct EngineConfiguration {
    EngineKind kind;
    std::size_t encoder;       // Moonshine's encoder
    std::size_t mergedDecoder;  // its merged decoder (with and without caches)
    std::size_t tokenizer;     // tokenizer.json, from which the token table is made
    std::size_t tokenCount;    // tokens the model has
    // The token table the engine reads, made from the tokenizer on download
    // (tokens_table.h): its size and SHA-256.
    std::uint64_t tokensSize;
    std::string_view tokensSha256;
};

struct ModelSetup {
    std::string_view name;
    std::string_view description;
    std::string_view repository;  // "onnx-community/moonshine-base-ONNX"
    std::string_view revision;    // a commit of it, 40 hex digits
    std::span<const HubFile> files;
    EngineConfiguration engine;

    // What is fetched: the repository's files together.
    std::uint64_t downloadBytes() const;
};

inline constexpr std::string_view kDefaultSetupName = "default";

// Every setup, the default first.
std::span<const ModelSetup> catalogue();

const ModelSetup& defaultSetup();

// The setup `name` names ("default" too), or none.
const ModelSetup* findSetup(std::string_view name);

// "default, moonshine-base, ...": the names, for a message.
std::string setupNames();

}  // namespace vantorel::linux_platform::models
