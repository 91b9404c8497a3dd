// The choice of search for each utterance of a live task: a table of what
// the task has seen and what it then runs.
#include <gtest/gtest.h>

#include "platform/linux/speech/keeping_pace.h"

namespace vantorel::linux_platform {
namespace {

// Samples in one second at 16 kHz. The keeper is given amounts of speech in samples, so 0.5 s
// waiting is passed as 8000.
constexpr std::size_t kSecond = 16000;

struct Seen {
    Search search;
    // Seconds of decoding per second of speech: below 1 the search gains on the speaker, above 1
    // its backlog grows.
    double secondsPerSecond;  // measured over 3 s of speech
};

struct Case {
    const char* name;
    // An empty list leaves the keeper with no measurement at all.
    std::vector<Seen> seen;  // in order
    Search current;
    double waitingSeconds;
    bool endSeen;
    Search expected;
};

TEST(KeepingPace, EachUtteranceRunsTheSearchThatKeepsUpWithTheSpeaker) {
    // Neighbouring rows pin a limit from both sides: with the full search measured at 0.3, 3 s
    // waiting keeps it and 4 s drops it. After the same 1.2 for the full search, a quick pace of
    // 0.15 allows the return to it and 0.5 does not.
    const Case cases[] = {
        {"nothing seen, little waiting: the full search", {}, Search::full, 0.5, false, Search::full},
        {"nothing seen, a model that loaded slowly: the full search (the quiet before the first words)", {},
         Search::full, 1.5, false, Search::full},
        {"nothing seen, more waiting than a model takes to load: the quick search", {}, Search::full, 4.0, false,
         Search::quick},
        {"a quiet machine with a backlog it decodes in time", {{Search::full, 0.3}}, Search::full, 3.0, false,
         Search::full},
        {"a quiet machine far behind", {{Search::full, 0.3}}, Search::full, 4.0, false, Search::quick},
        {"a full search slower than the speaker, nothing waiting yet", {{Search::full, 1.2}}, Search::full, 0.0,
         false, Search::full},
        {"a full search slower than the speaker, its backlog grown", {{Search::full, 1.2}}, Search::full, 1.0, false,
         Search::quick},
        {"the same once the audio has ended: the backlog still weighs", {{Search::full, 1.2}}, Search::full, 1.0, true,
         Search::quick},
        {"the quick search caught up on a machine quiet again", {{Search::full, 1.2}, {Search::quick, 0.15}},
         Search::quick, 0.1, false, Search::full},
        {"the quick search caught up, the full one would not keep up", {{Search::full, 1.2}, {Search::quick, 0.5}},
         Search::quick, 0.1, false, Search::quick},
        {"the quick search still behind", {{Search::quick, 0.15}}, Search::quick, 1.0, false, Search::quick},
        {"the quick search once the audio has ended", {{Search::quick, 0.15}}, Search::quick, 0.0, true,
         Search::quick},
    };
    for (const auto& c : cases) {
        // A new keeper for each row, so that no measurement carries over to the next.
        PaceKeeper keeper;
        // A pace of 0.3 becomes 0.9 s spent on 48000 samples.
        for (const auto& seen : c.seen) keeper.measured(seen.search, seen.secondsPerSecond * 3, 3 * kSecond);
        EXPECT_EQ(keeper.searchFor(c.current, static_cast<std::size_t>(c.waitingSeconds * kSecond), c.endSeen),
                  c.expected)
            << c.name;
    }
}

TEST(KeepingPace, TheLastSecondsOfSpeechWeighMost) {
    PaceKeeper keeper;
    keeper.measured(Search::full, 1.5, kSecond);  // a busy moment
    for (int i = 0; i < 90; ++i) keeper.measured(Search::full, 0.03, kSecond / 10);  // then 9 s at 0.3
    // Stops the test here when there is no pace, since the next line dereferences it.
    ASSERT_TRUE(keeper.fullPace(Search::full));
    // A plain mean over all 10 s would be (1.5 + 2.7) / 10 = 0.42, outside the tolerance, so this
    // holds only if older speech counts for less.
    EXPECT_NEAR(*keeper.fullPace(Search::full), 0.3, 0.1);
    // Without measurements there is no pace, not a default number.
    EXPECT_FALSE(PaceKeeper().fullPace(Search::full));
}

}  // namespace
}  // namespace vantorel::linux_platform
