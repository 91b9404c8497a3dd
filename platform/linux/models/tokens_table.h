// The token table that sherpa-onnx's Moonshine decoder reads, made from a
// Hugging Face tokenizer.json: one line per token id, the token's bytes in
// base64, a space, the id. Word starts (U+2581) become spaces and byte
// tokens ("<0x0A>") their byte; the control tokens (<s>, </s>, <unk>,
// <<ST_n>>) and ids without a token write nothing, as "=" (the reader needs
// two fields on every line). Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel::linux_platform::models {

// The table, or none when `tokenizerJson` is no tokenizer with a vocabulary
// (not JSON, no model.vocab of ids, an id out of range).
std::optional<std::string> tokensTableFromTokenizer(std::string_view tokenizerJson);

}  // namespace vantorel::linux_platform::models
