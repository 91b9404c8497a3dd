#include "platform/linux/speech/speech_text.h"

#include <gtest/gtest.h>

namespace vantorel::linux_platform {
namespace {

using Words = std::vector<std::string>;

TEST(SpeechText, FillersAndAlternateMarkersNeverReachTheText) {
    const std::vector<std::pair<std::string, Words>> cases = {
        {"", {}},
        {"<s> <sil> </s>", {}},
        {"[NOISE] hello [BREATH] world ++GARBAGE++", {"hello", "world"}},
        {"read(2) the(3) book", {"read", "the", "book"}},
        {"  spaced   out  ", {"spaced", "out"}},
        {"a(b) x(12", {"a(b)", "x(12"}},
    };
    for (const auto& [hypothesis, expected] : cases) EXPECT_EQ(spokenWords(hypothesis), expected) << hypothesis;
}

TEST(SpeechText, PunctuationIsSentenceCaseCapitalIAndAFullStopAtTheEnd) {
    struct Case {
        Words words;
        bool punctuate;
        bool ended;
        Words expected;
    };
    const std::vector<Case> cases = {
        {{"i", "think", "i'm", "right"}, true, true, {"I", "think", "I'm", "right."}},
        {{"he", "said", "i", "would"}, true, false, {"He", "said", "I", "would"}},
        {{"it", "is", "india"}, true, true, {"It", "is", "india."}},
        {{"hello"}, false, true, {"hello"}},
        {{}, true, true, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(formatWords(c.words, c.punctuate, c.ended), c.expected);
}

}  // namespace
}  // namespace vantorel::linux_platform
