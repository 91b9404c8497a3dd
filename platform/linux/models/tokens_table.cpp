/*
 * Converts a tokenizer's JSON into a text table with one line per id. The vocabulary and then the
 * added tokens are gathered in a map ordered by id, and each token is turned into its raw bytes
 * and encoded in base64. A malformed entry gives up the whole table, so a caller never gets a
 * partial one.
 */
#include "platform/linux/models/tokens_table.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

namespace vantorel::linux_platform::models {
namespace {

// Far above any vocabulary; bounds what a damaged file could make us write.
constexpr std::int64_t kMostTokens = 1 << 20;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isControlToken(const std::string& token) {
    // "<<ST_7>>" is the shortest numbered form: 5 characters, one digit, 2 characters, so 8. The
    // size test also keeps the subtraction of 7 below from wrapping around.
    if (token == "<unk>" || token == "<s>" || token == "</s>") return true;
    // <<ST_n>>
    if (token.size() < 8 || token.rfind("<<ST_", 0) != 0 || token.substr(token.size() - 2) != ">>") return false;
    const auto digits = token.substr(5, token.size() - 7);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos;
}

std::string tokenBytes(const std::string& token) {
    // <0xHH>: one byte.
    if (token.size() == 6 && token.rfind("<0x", 0) == 0 && token.back() == '>') {
        const int high = hexDigit(token[3]), low = hexDigit(token[4]);
        // "<0x0A>" gives 0 * 16 + 10, the byte 10. With a bad digit, as in "<0xZZ>", the token
        // falls through and is copied as ordinary text.
        if (high >= 0 && low >= 0) return std::string(1, static_cast<char>(high * 16 + low));
    }
    if (isControlToken(token)) return {};
    static const std::string kWordStart = "\u2581";
    std::string bytes;
    for (std::size_t at = 0; at < token.size();) {
        // The marker takes several bytes, so the index skips its whole length; everything else is
        // copied byte by byte, which leaves other multi-byte characters intact.
        if (token.compare(at, kWordStart.size(), kWordStart) == 0) {
            bytes += ' ';
            at += kWordStart.size();
        } else {
            bytes += token[at++];
        }
    }
    return bytes;
}

std::string base64(const std::string& bytes) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t at = 0;
    for (; at + 3 <= bytes.size(); at += 3) {
        // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
        // extend its sign over the upper bits and push the index past kLetters.
        const auto n = (std::uint32_t(std::uint8_t(bytes[at])) << 16) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 8) |
                       std::uint8_t(bytes[at + 2]);
        out += {kLetters[n >> 18], kLetters[(n >> 12) & 63], kLetters[(n >> 6) & 63], kLetters[n & 63]};
    }
    if (bytes.size() - at == 1) {
        const auto n = std::uint32_t(std::uint8_t(bytes[at])) << 16;
        out += {kLetters[n >> 18], kLetters[(n >> 12) & 63], '=', '='};
    } else if (bytes.size() - at == 2) {
        // "Hi" is 0x48 0x69, so n is 0x486900; its 6-bit groups 18, 6 and 36 give "SGk", and one
        // "=" pads it.
        const auto n = (std::uint32_t(std::uint8_t(bytes[at])) << 16) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 8);
        out += {kLetters[n >> 18], kLetters[(n >> 12) & 63], kLetters[(n >> 6) & 63], '='};
    }
    return out;
}

bool addToken(std::map<std::int64_t, std::string>& byId, const nlohmann::json& id, std::string token) {
    if (!id.is_number_integer()) return false;
    const auto value = id.get<std::int64_t>();
    // An unsigned id too large for int64_t turns negative in the conversion and is refused here
    // too.
    if (value < 0 || value >= kMostTokens) return false;
    // A repeated id overwrites the earlier token, which is what lets added tokens replace
    // vocabulary ones.
    byId[value] = std::move(token);
    return true;
}

}  // namespace

std::optional<std::string> tokensTableFromTokenizer(std::string_view tokenizerJson) {
    // With exceptions turned off, a parse error comes back as a discarded value, tested next.
    const auto tokenizer = nlohmann::json::parse(tokenizerJson, nullptr, false);
    if (tokenizer.is_discarded() || !tokenizer.is_object()) return std::nullopt;
    const auto model = tokenizer.find("model");
    if (model == tokenizer.end() || !model->is_object()) return std::nullopt;
    const auto vocab = model->find("vocab");
    if (vocab == model->end() || !vocab->is_object() || vocab->empty()) return std::nullopt;
    std::map<std::int64_t, std::string> byId;
    for (const auto& [token, id] : vocab->items()) {
        if (!addToken(byId, id, token)) return std::nullopt;
    }
    // Added tokens take the place of the vocabulary's at their id.
    if (const auto added = tokenizer.find("added_tokens"); added != tokenizer.end() && added->is_array()) {
        for (const auto& entry : *added) {
            if (!entry.is_object() || !entry.contains("id") || !entry.contains("content") ||
                !entry["content"].is_string())
                return std::nullopt;
            if (!addToken(byId, entry["id"], entry["content"].get<std::string>())) return std::nullopt;
        }
    }
    std::string table;
    // byId can't be empty here: the vocabulary has at least one entry, and each one was stored or
    // ended the call.
    const auto last = byId.rbegin()->first;
    // Walks every id, not just those in the map, so gaps get a line too: with ids 0 and 2 alone,
    // the middle line is "= 1".
    for (std::int64_t id = 0; id <= last; ++id) {
        const auto found = byId.find(id);
        const auto encoded = found == byId.end() ? std::string() : base64(tokenBytes(found->second));
        table += (encoded.empty() ? "=" : encoded) + " " + std::to_string(id) + "\n";
    }
    return table;
}

}  // namespace vantorel::linux_platform::models
