/*
 * Turns captured output into JSON events and picks them out by type. A bad line is reported
 * through a gtest expectation, which fails the running test but lets the remaining lines be
 * parsed.
 */
#include "tests/support/event_lines.h"

#include <gtest/gtest.h>

namespace vantorel::testing {

std::vector<std::string> splitLines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        auto end = output.find('\n', start);
        // Without a final line feed, start becomes size + 1 below, which ends the loop.
        if (end == std::string::npos) end = output.size();
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<nlohmann::json> parseEvents(const std::string& output) {
    std::vector<nlohmann::json> events;
    for (const auto& line : splitLines(output)) {
        // The false turns off exceptions; bad text gives a discarded value instead.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << "not a JSON line: " << line;
        EXPECT_TRUE(parsed.is_object()) << "not an object: " << line;
        if (!parsed.is_discarded()) events.push_back(std::move(parsed));
    }
    return events;
}

std::vector<nlohmann::json> eventsOfType(const std::vector<nlohmann::json>& events,
                                         const std::string& type) {
    std::vector<nlohmann::json> found;
    // An event without "type" compares as an empty string.
    for (const auto& event : events)
        if (event.value("type", "") == type) found.push_back(event);
    return found;
}

}  // namespace vantorel::testing
