/*
 * Checks, against a fake speech service, how a recognizer is chosen and how speech access is asked
 * for. The fake is set up before each call and counts the questions it gets, so the tests see
 * which checks were made and not just the result.
 */
#include "platform/recognizer.h"

#include <gtest/gtest.h>

#include "tests/fakes/fake_platform.h"

namespace vantorel {
namespace {

using fakes::FakeSpeechService;

TEST(Recognizer, LocaleIsUSEnglish) {
    EXPECT_EQ(Recognizer::locale().identifier, "en-US");
    // Equal addresses show that both calls return the same object and not a fresh copy.
    EXPECT_EQ(&Recognizer::locale(), &Recognizer::locale());
}

TEST(Recognizer, OnDeviceNeedsBothTestsInOrder) {
    struct Case {
        bool localeSupported, available, onDevice;
        bool expectRecognizer;
        // A count of 0 shows that an earlier check failed and ended the search.
        int availabilityAsked, onDeviceAsked;
    };
    const Case cases[] = {
        {true, true, true, true, 1, 1},
        {true, true, false, false, 1, 1},   // available but not on the device
        {true, false, true, false, 1, 0},   // unavailable: on-device support never asked
        {true, false, false, false, 1, 0},
        {false, true, true, false, 0, 0},   // no recognizer for the locale at all
    };
    for (const auto& c : cases) {
        FakeSpeechService speech;
        speech.localeSupported = c.localeSupported;
        speech.recognizerScript = {c.available, c.onDevice};
        auto recognizer = Recognizer::onDevice(speech);
        EXPECT_EQ(recognizer != nullptr, c.expectRecognizer);
        ASSERT_EQ(speech.localesAsked, std::vector<std::string>{"en-US"});
        ASSERT_EQ(speech.recognizers.empty(), !c.localeSupported);
        if (c.localeSupported) {
            EXPECT_EQ(speech.recognizers[0]->availabilityAsked, c.availabilityAsked);
            EXPECT_EQ(speech.recognizers[0]->onDeviceAsked, c.onDeviceAsked);
        }
        EXPECT_EQ(speech.authorizationRequests, 0);
    }
}

TEST(Recognizer, EachCallMakesADistinctRecognizer) {
    FakeSpeechService speech;
    auto first = Recognizer::onDevice(speech);
    auto second = Recognizer::onDevice(speech);
    ASSERT_TRUE(first && second);
    // Both are still held here, so the difference cannot be hidden by reused memory.
    EXPECT_NE(first, second);
}

TEST(Recognizer, OnlyAuthorizedGrantsSpeechAccess) {
    // Just status 3 grants access; 4 and -1 check that numbers outside 0 to 3 are refused too.
    const std::pair<int, bool> cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, false}, {-1, false}};
    for (const auto& [status, granted] : cases) {
        FakeSpeechService speech;
        speech.authorizationStatus = status;
        int calls = 0;
        // Starts as the opposite of the expected answer, so a callback that is not called cannot
        // pass unnoticed.
        bool answer = !granted;
        Recognizer::requestSpeechAccess(speech, [&](bool g) {
            ++calls;
            answer = g;
        });
        EXPECT_EQ(calls, 1) << status;
        EXPECT_EQ(answer, granted) << status;
    }
}

}  // namespace
}  // namespace vantorel
