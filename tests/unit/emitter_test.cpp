/*
 * Checks that Emitter turns events into lines of JSON, one object to a line. Each test captures
 * the output, emits through emit or level, and then compares the raw text or parses it line by
 * line. Covered are the exact bytes, events that cannot be encoded, the rounding of levels, and
 * writers on several threads, which are joined before the captured text is read.
 */
#include "events/emitter.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/captured_events.h"
#include "tests/support/event_lines.h"

namespace vantorel {
namespace {

using testing::CapturedEvents;

Event typed(const std::string& type) { return {{"type", type}}; }

// Keys come out in alphabetical order whatever their order in the event: type is given first but
// written after level, text and the others.
TEST(Emitter, CatalogueLinesByteForByte) {
    struct Case {
        Event event;
        const char* line;
    };
    const std::vector<Case> cases = {
        {{{"type", std::string("available")}, {"available", true}}, R"({"available":true,"type":"available"})"},
        {{{"type", std::string("available")}, {"available", false}}, R"({"available":false,"type":"available"})"},
        {typed("ready"), R"({"type":"ready"})"},
        {{{"type", std::string("partial")}, {"text", std::string("hello world")}}, R"({"text":"hello world","type":"partial"})"},
        {{{"type", std::string("level")}, {"level", 0.42}}, R"({"level":0.42,"type":"level"})"},
        {{{"type", std::string("error")}, {"code", std::string("failed")}}, R"({"code":"failed","type":"error"})"},
        {{{"type", std::string("error")}, {"code", std::string("permission-denied")}}, R"({"code":"permission-denied","type":"error"})"},
        {{{"type", std::string("end")}, {"reason", std::string("final")}}, R"({"reason":"final","type":"end"})"},
        {{{"type", std::string("end")}, {"reason", std::string("stopped")}}, R"({"reason":"stopped","type":"end"})"},
        // A slash is written as it is; a quote and a line break are escaped.
        {{{"type", std::string("partial")}, {"text", std::string("and/or")}}, R"({"text":"and/or","type":"partial"})"},
        {{{"type", std::string("partial")}, {"text", std::string("say \"hi\"\nthen\\go")}},
         R"({"text":"say \"hi\"\nthen\\go","type":"partial"})"},
        {{{"type", std::string("partial")}, {"text", std::string("caf\xc3\xa9")}}, "{\"text\":\"caf\xc3\xa9\",\"type\":\"partial\"}"},
    };
    CapturedEvents captured;
    std::string expected;
    for (const auto& c : cases) {
        Emitter::emit(c.event);
        expected += std::string(c.line) + "\n";
    }
    // Comparing everything at once also catches a missing, extra or misplaced line.
    EXPECT_EQ(captured.text(), expected);
}

// An event that cannot be written as JSON leaves nothing behind, not even an empty line. The ready
// event at the end shows that the failures before it did not stop later output.
TEST(Emitter, DropsWhatCannotBeWritten) {
    CapturedEvents captured;
    Emitter::emit({{"type", std::string("partial")}, {"text", std::string("bad \xff\xfe utf8")}});
    // 0xC3 opens a two-byte character, so the text ends in the middle of one.
    Emitter::emit({{"type", std::string("partial")}, {"text", std::string("cut \xc3")}});
    Emitter::emit({{"type", std::string("level")}, {"level", std::numeric_limits<double>::quiet_NaN()}});
    Emitter::emit({{"type", std::string("level")}, {"level", std::numeric_limits<double>::infinity()}});
    Emitter::emit(typed("ready"));
    EXPECT_EQ(captured.text(), "{\"type\":\"ready\"}\n");
}

TEST(Emitter, LevelRoundsHalvesAwayFromZero) {
    struct Case {
        double value;
        double written;
    };
    // 0.125 is exact in binary and thus a true half, where rounding to even would give 0.12. 0.995
    // is stored slightly below the half and still has to come out as 1.
    const std::vector<Case> cases = {
        {0.123, 0.12}, {0.125, 0.13}, {0.004, 0}, {0.995, 1}, {1, 1}, {0, 0}, {0.05, 0.05}, {0.42, 0.42},
    };
    CapturedEvents captured;
    for (const auto& c : cases) Emitter::level(c.value);
    const auto events = testing::parseEvents(captured.text());
    // Stops on a wrong count, as the loop indexes both lists together.
    ASSERT_EQ(events.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(events[i]["type"], "level");
        EXPECT_DOUBLE_EQ(events[i]["level"].get<double>(), cases[i].written) << "value " << cases[i].value;
        EXPECT_EQ(events[i].size(), 2u);
    }
}

TEST(Emitter, ConcurrentWritersNeverShareOrSplitALine) {
    constexpr int kThreads = 6;
    constexpr int kEach = 400;
    CapturedEvents captured;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // The thread gets its own copy of t, since the loop changes it while the threads run.
        writers.emplace_back([t] {
            // Long texts make a torn write likely if the lock did not hold.
            const std::string text(500 + t * 97, static_cast<char>('a' + t));
            for (int i = 0; i < kEach; ++i) {
                // Threads 0, 2 and 4 write levels, the others partials, so short and long lines
                // compete.
                if (t % 2 == 0) Emitter::level(0.5);
                else Emitter::emit({{"type", std::string("partial")}, {"text", text}});
            }
        });
    }
    for (auto& w : writers) w.join();
    const auto text = captured.text();
    const auto lines = testing::splitLines(text);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
    int levels = 0, partials = 0;
    for (const auto& line : lines) {
        // Parsing without exceptions turns a torn line into a discarded value, which the next
        // check reports.
        auto event = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(event.is_discarded()) << line.substr(0, 80);
        if (event["type"] == "level") {
            ++levels;
        } else {
            ++partials;
            const auto t = event["text"].get<std::string>();
            // Thread 1 writes 597 times b, so a second letter in a text means that two lines were
            // mixed.
            EXPECT_EQ(t.find_first_not_of(t[0]), std::string::npos);
        }
    }
    // Three threads of each kind at 400 events make 1200.
    EXPECT_EQ(levels, kThreads / 2 * kEach);
    EXPECT_EQ(partials, kThreads / 2 * kEach);
}

}  // namespace
}  // namespace vantorel
