#include "events/emitter.h"

#include <cmath>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace vantorel::Emitter {
namespace {

std::mutex& lineLock() {
    // Never destroyed: the tap thread may still write while the process exits.
    static auto* lock = new std::mutex;
    return *lock;
}

std::FILE* output = nullptr;  // null: standard output

// nlohmann writes "/" unescaped and escapes quotes and control characters;
// its std::map-backed object keeps keys in ascending order.
nlohmann::json toJson(const Event& event) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : event) {
        std::visit([&, &key = key](const auto& v) { object[key] = v; }, value);
    }
    return object;
}

}  // namespace

std::optional<std::string> serialise(const Event& event) {
    for (const auto& [key, value] : event) {
        if (const auto* number = std::get_if<double>(&value); number && !std::isfinite(*number))
            return std::nullopt;
    }
    try {
        // strict: invalid UTF-8 throws instead of being replaced.
        return toJson(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void emit(const Event& event) {
    auto text = serialise(event);
    if (!text) return;
    text->push_back('\n');
    std::lock_guard guard(lineLock());
    std::FILE* stream = output ? output : stdout;
    std::fputs(text->c_str(), stream);
    std::fflush(stream);
}

void level(double value) {
    emit({{"type", std::string("level")}, {"level", std::round(value * 100) / 100}});
}

void redirectForTesting(std::FILE* stream) {
    std::lock_guard guard(lineLock());
    output = stream;
}

}  // namespace vantorel::Emitter
