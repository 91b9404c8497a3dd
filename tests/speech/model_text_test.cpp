#include "platform/linux/text/model_text.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vantorel::linux_platform {
namespace {

using Cases = std::vector<std::pair<std::string, std::string>>;

std::string written(const std::string& modelText) { return joinTokens(writeModelText(modelText, 1.0)); }

TEST(ModelText, DictatedMarksAsTheModelWroteThemBecomeMarks) {
    // What Moonshine base wrote for sentences dictated with marks (flite's
    // voices rms and slt, espeak-ng's en-us, a short pause around each
    // mark), and how they are written.
    const Cases cases = {
        {"I paid $25 for the tickets. Period.", "I paid $25 for the tickets."},
        {"I paid $25 for the tickets period", "I paid $25 for the tickets."},
        {"The meeting is at 3:30 on March 21st. Full stop.", "The meeting is at 3:30 on March 21st."},
        {"Hello, comment, how are you? Question mark.", "Hello, comment, how are you?"},
        {"Hello comment how are you question mark", "Hello comment how are you?"},
        {"We need $10,500 by Friday. Question mark.", "We need $10,500 by Friday?"},
        {"What time does the last train leave? Question, Mark.", "What time does the last train leave?"},
        {"Sales grew last year. Exclamation, mark.", "Sales grew last year!"},
        {"Stop right there! Exclamation mark!", "Stop right there!"},
        {"Stop right there. Exclamation mark.", "Stop right there!"},
        {"What a great day, exclamation point.", "What a great day!"},
        {"The price rose by 50%. Semicolon. Nobody was happy. Period.", "The price rose by 50%; nobody was happy."},
        {"9. Meal line. The list has three items: colon, apples, comma, pairs and plums, period,",
         "9. Meal line. The list has three items: apples, pairs and plums."},
        {"She said, open quote, I will be there, close quote, and left, period.",
         "She said, \"I will be there,\" and left."},
        {"She said open quote i will be there close quote and lift period", "She said \"I will be there\" and lift."},
        {"She said: \"open quote. I will be nearer. Close quote.\" And left. Period.",
         "She said: \"I will be nearer.\" And left."},
        {"It was a well hyphen known fact period", "It was a well-known fact."},
        {"I waited, dash, and waited, dash, for an hour period.", "I waited\u2014and waited\u2014for an hour."},
        {"Dear Sue, come new paragraph, see you at 25 pest free.", "Dear Sue, come\n\nSee you at 25 pest free."},
        {"There's a... Carmen. New paragraph. See you at 25 past 3.", "There's a... Carmen.\n\nSee you at 25 past 3."},
        {"New paragraph. Thank you for your letter of the second of June. Period.",
         "\n\nThank you for your letter of the second of June."},
        {"My address is 120 Main Street, New Line, Springfield, period.", "My address is 120 Main Street\nSpringfield."},
        {"My address is 120 main street. New line. Springfield. Period.", "My address is 120 main street.\nSpringfield."},
        {"Yes. Cometh. I agree. Period. See you on the fourth. Period.", "Yes. Cometh. I agree. See you on the fourth."},
        {"New paragraph,", "\n\n"},
        // Misheard marks are the model's words; nothing guesses at them.
        {"Stop right there. Exclamation NARC.", "Stop right there. Exclamation NARC."},
        {"I waited, bashed, and waited, bashed for an hour period.", "I waited, bashed, and waited, bashed for an hour."},
    };
    for (const auto& [model, expected] : cases) EXPECT_EQ(written(model), expected) << model;
}

TEST(ModelText, SpokenMarksTakeThePlaceOfTheModelsOwn) {
    const Cases cases = {
        {"Dear Sue, comma.", "Dear Sue,"},
        {"Hello. Comma. How are you?", "Hello, how are you?"},
        {"In short. Colon. London is big.", "In short: London is big."},
        {"Wait. Dash. NASA called.", "Wait\u2014NASA called."},
        {"Well, comma, I think so.", "Well, I think so."},
        {"Fine comma period", "Fine."},
        {"Fine period comma see you", "Fine. See you"},
        {"Dear Sue comma new paragraph see you soon.", "Dear Sue,\n\nSee you soon."},
        {"Go now exclamation mark then rest.", "Go now! Then rest."},
        {"She said hello close quote period", "She said hello.\""},
        {"A well, hyphen. Known. Fact.", "A well-known. Fact."},
        {"Wait for it dash", "Wait for it\u2014"},
        {"Eggs new line milk new line", "Eggs\nMilk\n"},
        // With nothing before it in the segment, a mark has nothing to
        // attach to; an end mark still starts the sentence after it.
        {"Comma.", ""},
        {"Period. see you", "See you"},
        {"Hyphen known", "known"},
        {"Open quote", ""},
        {"", ""},
        {"  ", ""},
    };
    for (const auto& [model, expected] : cases) EXPECT_EQ(written(model), expected) << model;
}

TEST(ModelText, MarkWordsThatAreNoMarkStayWords) {
    const Cases cases = {
        {"It lasted a period of three years.", "It lasted a period of three years."},
        {"The trial period ended.", "The trial period ended."},
        {"Add a dash of salt.", "Add a dash of salt."},
        {"Put a comma there.", "Put a comma there."},
        {"We launched a new line of shoes.", "We launched a new line of shoes."},
        {"I met Dash yesterday.", "I met Dash yesterday."},
        {"Cancer of the colon is rare.", "Cancer of the colon is rare."},
        {"There is a question mark over it.", "There is a question mark over it."},
        {"I have a question, Mark.", "I have a question, Mark."},
        {"Question, Mark, what do you think?", "Question, Mark, what do you think?"},
        // Said as a mark, a word the model capitalised at a sentence's
        // start is the mark.
        {"It rained. Period.", "It rained."},
    };
    for (const auto& [model, expected] : cases) EXPECT_EQ(written(model), expected) << model;
}

TEST(ModelText, NumbersInWordsAreWrittenInDigits) {
    const Cases cases = {
        {"I paid twenty-five dollars for the ticket's period.", "I paid $25 for the ticket's."},
        {"We need ten thousand five hundred dollars by Friday.", "We need $10,500 by Friday."},
        {"The meeting is at three thirty on March twenty first full stop.",
         "The meeting is at three thirty on March 21st."},
        {"Twenty five people came.", "25 people came."},
        {"It grew three point five percent.", "It grew 3.5%."},
        {"Born in nineteen eighty four, he left.", "Born in 1984, he left."},
        // One to nine alone, and numbers beside others, stay words.
        {"I have five apples and one, two, three pears.", "I have five apples and one, two, three pears."},
        {"There were a hundred times more people.", "There were a hundred times more people."},
        // No number is read across the model's marks or a spoken one.
        {"Twenty. Five.", "20. Five."},
        {"It was fifty comma five of them", "It was 50, five of them"},
        // Digits stay as the model wrote them.
        {"Call me at 555-1234. Period.", "Call me at 555-1234."},
        {"The results were 98.6% accurate.", "The results were 98.6% accurate."},
        {"Dr. Smith came at 5 p.m. with Mr. Jones.", "Dr. Smith came at 5 p.m. with Mr. Jones."},
    };
    for (const auto& [model, expected] : cases) EXPECT_EQ(written(model), expected) << model;
}

TEST(ModelText, ALoopAtTheEndOfAPieceIsHeardOnce) {
    const std::pair<std::string, std::string> cases[] = {
        // As the model wrote a VCTK reading of the rainbow passage.
        {"These take the shape of a long round arch with its path high above. And its two ends are currently beyond "
         "the horizon. And its two ends are currently beyond the horizon. And its two ends are currently beyond the "
         "horizon. And its two ends are currently beyond the horizon",
         "These take the shape of a long round arch with its path high above. And its two ends are currently beyond "
         "the horizon."},
        {"Go on, go on, go on, go on.", "Go on, go on, go on, go on."},  // phrases of two words are speech
        {"I said no. I said no.", "I said no. I said no."},                // said twice, not a loop
        {"Well, I said no. I said no. I said no. I said", "Well, I said no."},
        // A live decode cut in a word, looping back to its sentence's start.
        {"If the red of the second bye, if the red of the second bye, if the red of the second bye, if the red",
         "If the red of the second bye,"},
        {"", ""},
    };
    for (const auto& [model, written] : cases) EXPECT_EQ(withoutRepeatedEnding(model), written) << model;
}

TEST(ModelText, TokensShareTheSegmentsDurationByLetters) {
    // "I" 1, "paid" 4, "$25" from "twenty five dollars" 17, and "Period"'s
    // 6 on the token it ends: 28 letters in 2.8 s.
    const auto tokens = writeModelText("I paid twenty five dollars. Period.", 2.8);
    const std::vector<std::pair<std::string, double>> expected = {{"I", 0.1}, {"paid", 0.4}, {"$25.", 2.3}};
    ASSERT_EQ(tokens.size(), expected.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].text, expected[i].first);
        EXPECT_NEAR(tokens[i].seconds, expected[i].second, 1e-9) << tokens[i].text;
    }
    // A mark with nothing before it gives its time to the word after it;
    // a segment of a line break alone has it all.
    const auto leading = writeModelText("Comma. Hi", 1.0);
    ASSERT_EQ(leading.size(), 1u);
    EXPECT_NEAR(leading[0].seconds, 1.0, 1e-9);
    const auto lineBreak = writeModelText("New paragraph.", 1.5);
    ASSERT_EQ(lineBreak.size(), 1u);
    EXPECT_EQ(lineBreak[0].text, "\n\n");
    EXPECT_NEAR(lineBreak[0].seconds, 1.5, 1e-9);
    // Tokens without letters share it evenly.
    const auto marks = writeModelText("... -", 1.0);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_NEAR(marks[0].seconds, 0.5, 1e-9);
}

TEST(ModelText, SegmentsGoOnFromTheTextBefore) {
    const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
        {{"Dear Sue, comma.", "Dear Sue,"}, {"Thank you.", "thank you."}},
        {{"Well, dash.", "Well\u2014"}, {"Maybe London.", "maybe London."}},
        {{"Hello.", "Hello."}, {"There.", "There."}},
        // A segment of a line break alone writes nothing itself and opens
        // the next one, as does one said at the end of a segment.
        {{"Dear Sue, comma.", "Dear Sue,"}, {"New paragraph.", ""}, {"See you soon.", "\n\nSee you soon."}},
        {{"New line.", ""}, {"Eggs. New line.", "\nEggs."}, {"Milk.", "\nMilk."}},
    };
    for (const auto& steps : cases) {
        TextContinuation continuation;
        for (const auto& [model, expected] : steps) {
            RecognitionResult result;
            const auto tokens = writeModelText(model, 1.0);
            result.bestTranscription.formattedString = joinTokens(tokens);
            for (const auto& token : tokens) result.bestTranscription.segments.push_back({token.text, token.seconds});
            continuation.continueText(result);
            EXPECT_EQ(result.bestTranscription.formattedString, expected) << model;
        }
    }
}

}  // namespace
}  // namespace vantorel::linux_platform
