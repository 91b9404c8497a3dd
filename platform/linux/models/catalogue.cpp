/*
 * Holds a fixed table of model setups and answers lookups on it. Each file list is a constant
 * array, each setup points at one list by span, and all four setups share one engine description
 * that picks files by their place in the list. Callers get spans, references or pointers into this
 * table and own nothing. Because the table and lists last as long as the program, those pointers
 * stay good.
 */
#include "platform/linux/models/catalogue.h"

#include <array>

namespace vantorel::linux_platform::models {
namespace {

// onnx-community's exports of Moonshine (MIT), which sherpa-onnx's offline
// Moonshine decoder runs from the encoder and the merged decoder. Both
// repositories share one tokenizer. Sizes and hashes as the hub's API lists
// them at the pinned revisions (LFS files: the SHA-256 is also the blob's
// name).
constexpr std::string_view kTokenizerSha256 = "7b913404bdd039af4756783218af4440bc07fb7d6d8258d677e34f95b3ec416f";
// Forty digits, not sixty-four: this file is kept in Git itself, so its blob name differs from its
// SHA-256. That is why kTokenizer is spelled out instead of going through lfs().
constexpr std::string_view kTokenizerBlob = "3e2e6918436f479b267467608eccc4ade30c251c";
constexpr std::uint64_t kTokenizerSize = 3761754;
constexpr HubFile kTokenizer{"tokenizer.json", kTokenizerSize, kTokenizerSha256, kTokenizerBlob};

// Every Moonshine model has this vocabulary; the table made from it.
constexpr std::size_t kMoonshineTokens = 32768;
// This size and the hash below belong to the table made from the tokenizer, not to a fetched file.
// If the pinned tokenizer changes, both must change with it, or the finished table is refused.
constexpr std::uint64_t kTokensSize = 495785;
constexpr std::string_view kTokensSha256 = "50f6c8e3b4addcb71d07339e4c4e2b57e4e6d4ad709944966bcbc783a95e78cd";

// Passes the SHA-256 twice, as the content's hash and as the blob's name.
constexpr HubFile lfs(std::string_view path, std::uint64_t size, std::string_view sha256) {
    return HubFile{path, size, sha256, sha256};
}

// The order is fixed by kMoonshine: encoder at 0, merged decoder at 1, tokenizer at 2. Swapping
// two entries would still compile.
constexpr std::array kBaseInt8 = {
    lfs("onnx/encoder_model_quantized.onnx", 20513063,
        "1dd9ab0a7f987113d30affcba5a068d11c8f90fa0223caa3e491ade431ad9751"),
    lfs("onnx/decoder_model_merged_quantized.onnx", 42498870,
        "cc9f3cd6698a369c6008b41aa60aa3fb3322e7f03c9bdf19d8e6b7200afca4f3"),
    kTokenizer,
};
constexpr std::array kBaseFp32 = {
    lfs("onnx/encoder_model.onnx", 80818781, "153e128e7abd64a74ee47f2c3f585c3171c4d46cbb368b032827934c4e01e779"),
    lfs("onnx/decoder_model_merged.onnx", 166211345,
        "58778763ca8438963190244d6b26572bdca2cedec56a4b91e828f3f2d69ef3c5"),
    kTokenizer,
};
constexpr std::array kTinyInt8 = {
    lfs("onnx/encoder_model_quantized.onnx", 7937661,
        "c6fc4b7bc5af75c0591fd157a1f3829b533d18e9769a888fd95a62e470dd4f4a"),
    lfs("onnx/decoder_model_merged_quantized.onnx", 20243286,
        "eed87831c3a6103534aae7d47a5d485025c659a1323901513961c39fe8a1a367"),
    kTokenizer,
};
constexpr std::array kTinyFp32 = {
    lfs("onnx/encoder_model.onnx", 30882331, "cbbf580f703b2af2137e0f6d14cd87f31cc67bd858bfd8715403a9489982d1a5"),
    lfs("onnx/decoder_model_merged.onnx", 78227550,
        "4131cef00b62942e9cdef691101f2cc7dbbcd828d71eee8c6c46c28fd051d6cb"),
    kTokenizer,
};

// The numbers 0, 1 and 2 index the file list of whichever setup uses this value.
constexpr EngineConfiguration kMoonshine{EngineKind::moonshine, 0, 1, 2, kMoonshineTokens, kTokensSize,
                                         kTokensSha256};

constexpr std::string_view kBase = "onnx-community/moonshine-base-ONNX";
constexpr std::string_view kBaseRevision = "b1e9b6aae3c3c7298f10c3798393fdf38e8fbbad";
constexpr std::string_view kTiny = "onnx-community/moonshine-tiny-ONNX";
constexpr std::string_view kTinyRevision = "a6da1241cd305dcd64eab1edbd615f2bb9aabb95";

// The default first: the one the file-model benchmark chose.
const std::array kSetups = {
    ModelSetup{"moonshine-base", "Moonshine base, 8-bit weights: the default", kBase, kBaseRevision, kBaseInt8,
               kMoonshine},
    ModelSetup{"moonshine-tiny", "Moonshine tiny, 8-bit weights: small and fast, less accurate", kTiny,
               kTinyRevision, kTinyInt8, kMoonshine},
    ModelSetup{"moonshine-base-fp32", "Moonshine base, full-precision weights: the largest", kBase, kBaseRevision,
               kBaseFp32, kMoonshine},
    ModelSetup{"moonshine-tiny-fp32", "Moonshine tiny, full-precision weights", kTiny, kTinyRevision, kTinyFp32,
               kMoonshine},
};

}  // namespace

// For moonshine-base this is 20513063 + 42498870 + 3761754 = 66773687 bytes; the token table is
// not counted.
std::uint64_t ModelSetup::downloadBytes() const {
    std::uint64_t total = 0;
    for (const auto& file : files) total += file.size;
    return total;
}

std::span<const ModelSetup> catalogue() { return kSetups; }

// Relies on the default being the first entry of kSetups.
const ModelSetup& defaultSetup() { return kSetups.front(); }

const ModelSetup* findSetup(std::string_view name) {
    // "default" is no entry's own name, so it is answered before the table is searched.
    if (name == kDefaultSetupName) return &defaultSetup();
    for (const auto& setup : kSetups) {
        if (setup.name == name) return &setup;
    }
    return nullptr;
}

std::string setupNames() {
    std::string names(kDefaultSetupName);
    for (const auto& setup : kSetups) names += ", " + std::string(setup.name);
    return names;
}

}  // namespace vantorel::linux_platform::models
