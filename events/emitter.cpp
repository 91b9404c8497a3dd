#include "events/emitter.h"

#include <unistd.h>

#include <cmath>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "events/event_writer.h"

namespace vantorel::Emitter {
namespace {

// Neither is ever destroyed: the capture thread may still emit, and the
// writer thread still write, while the process exits.
EventWriter& standardOutput() {
    static auto* writer = new EventWriter(STDOUT_FILENO);
    return *writer;
}

struct Redirection {
    std::mutex lock;
    std::FILE* stream = nullptr;  // guarded by lock; null: standard output
};

Redirection& redirection() {
    static auto* redirection = new Redirection;
    return *redirection;
}

LineKind kindOf(const Event& event) {
    const auto type = event.find("type");
    const auto* name = type == event.end() ? nullptr : std::get_if<std::string>(&type->second);
    if (name && *name == "level") return LineKind::level;
    if (name && *name == "partial") return LineKind::partial;
    return LineKind::kept;
}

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
    {
        auto& redirected = redirection();
        std::lock_guard guard(redirected.lock);
        if (redirected.stream) {
            std::fputs(text->c_str(), redirected.stream);
            std::fflush(redirected.stream);
            return;
        }
    }
    standardOutput().submit(std::move(*text), kindOf(event));
}

void level(double value) {
    emit({{"type", std::string("level")}, {"level", std::round(value * 100) / 100}});
}

bool flush(std::chrono::milliseconds patience) {
    {
        auto& redirected = redirection();
        std::lock_guard guard(redirected.lock);
        if (redirected.stream) return std::fflush(redirected.stream) == 0;
    }
    return standardOutput().flush(patience);
}

void redirectForTesting(std::FILE* stream) {
    auto& redirected = redirection();
    std::lock_guard guard(redirected.lock);
    redirected.stream = stream;
}

}  // namespace vantorel::Emitter
