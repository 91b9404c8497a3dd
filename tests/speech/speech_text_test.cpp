#include "platform/linux/text/speech_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/linux/text/proper_names.h"
#include "platform/linux/text/written_numbers.h"

namespace vantorel::linux_platform {
namespace {

using Words = std::vector<std::string>;

// Words as the decoder hears them, 0.3 s each: a '/' before a word is a
// pause long enough for a comma (0.4 s), otherwise the words follow each
// other with a gap of 0.05 s, as in fluent speech.
std::vector<HeardWord> heard(const std::string& spoken) {
    std::vector<HeardWord> words;
    std::istringstream in(spoken);
    std::string word;
    double at = 0;
    while (in >> word) {
        if (word == "/") {
            at += 0.4;
            continue;
        }
        words.push_back({word, at, at + 0.3});
        at += 0.35;
    }
    return words;
}

std::string written(const std::string& spoken, bool ended = true) {
    return joinTokens(writeWords(heard(spoken), true, ended));
}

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

TEST(SpeechText, WithoutPunctuationTheWordsAreAsSaid) {
    const auto tokens = writeWords(heard("i paid twenty five dollars mark:question-mark"), false, true);
    EXPECT_EQ(joinTokens(tokens), "i paid twenty five dollars question mark");
    EXPECT_EQ(tokens.size(), 6u);
}

TEST(SpeechText, SentencesEndInAFullStopOrAQuestionMark) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"i think i'm right", "I think I'm right."},
        {"where are you going", "Where are you going?"},
        {"can you call me tomorrow", "Can you call me tomorrow?"},
        {"is the shop open", "Is the shop open?"},
        {"how many are there", "How many are there?"},
        {"what's the time", "What's the time?"},
        {"do you know her", "Do you know her?"},
        {"why not", "Why not?"},
        // Statements that open with a question word or an auxiliary.
        {"when i got home i slept", "When I got home I slept."},
        {"what a day", "What a day."},
        {"do the dishes", "Do the dishes."},
        {"have a nice day", "Have a nice day."},
        {"which is why we left", "Which is why we left."},
        // A spoken end mark ends the sentence instead.
        {"stop right there mark:exclamation-mark", "Stop right there!"},
        {"is it mark:period", "Is it."},
    };
    for (const auto& [spoken, expected] : cases) EXPECT_EQ(written(spoken), expected) << spoken;
    // A hypothesis still growing has no end mark yet.
    EXPECT_EQ(written("he said i would", false), "He said I would");
    EXPECT_EQ(written("", true), "");
}

TEST(SpeechText, SpokenMarksAreWrittenAsMarks) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"i bought apples mark:comma oranges and pears mark:period", "I bought apples, oranges and pears."},
        {"the meeting is at noon mark:full-stop bring your notes", "The meeting is at noon. Bring your notes."},
        {"what time is it mark:question-mark", "What time is it?"},
        {"we need three things mark:colon bread mark:comma milk and eggs",
         "We need three things: bread, milk and eggs."},
        {"he came late mark:semicolon nobody noticed", "He came late; nobody noticed."},
        {"she said mark:open-quote i will be there mark:close-quote", "She said \"I will be there.\""},
        {"he wrote mark:open-quote good luck mark:comma mark:close-quote and left",
         "He wrote \"Good luck,\" and left."},
        {"a well mark:hyphen known fact", "A well-known fact."},
        {"the answer is simple mark:dash work hard", "The answer is simple\u2014work hard."},
        {"thanks mark:new-paragraph see you soon", "Thanks.\n\nSee you soon."},
        {"dear sue mark:comma mark:new-line see you soon", "Dear Sue,\nSee you soon."},
        {"eggs mark:new-line milk mark:new-line bread", "Eggs\nMilk\nBread."},
        // An utterance that ends in a pause mark leaves its sentence open.
        {"dear john mark:comma", "Dear John,"},
        {"the list mark:colon", "The list:"},
        // Nothing before a mark to take it: left out; a line break or an
        // open quote goes before the next word.
        {"mark:comma and then", "And then."},
        {"mark:period", ""},
        {"mark:new-line next item", "\nNext item."},
        {"mark:open-quote hello mark:close-quote", "\"Hello.\""},
        // Said last, a line break stays at the end for the next utterance.
        {"the end mark:new-paragraph", "The end.\n\n"},
        // "comma period" is a period; a period after one is not doubled.
        {"that is all mark:comma mark:period", "That is all."},
        {"that is all mark:period mark:period", "That is all."},
    };
    for (const auto& [spoken, expected] : cases) EXPECT_EQ(written(spoken), expected) << spoken;
}

TEST(SpeechText, APauseLongEnoughGivesACommaWhereOneMayStand) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"when it is ready / call me", "When it is ready, call me."},
        {"the results were good / but not great", "The results were good, but not great."},
        {"if you can call me", "If you can call me."},
        // A hesitation inside a phrase, and before "of".
        {"i saw the / house", "I saw the house."},
        {"it was a / big one", "It was a big one."},
        {"the best / of them", "The best of them."},
        // A spoken mark there already.
        {"yes mark:comma / sure", "Yes, sure."},
        {"stop mark:period / go", "Stop. Go."},
    };
    for (const auto& [spoken, expected] : cases) EXPECT_EQ(written(spoken), expected) << spoken;
    // Exactly at the length a comma takes, and just below it.
    const std::vector<HeardWord> atLength = {{"yes", 0, 0.3}, {"please", 0.3 + kCommaPauseSeconds, 1}};
    EXPECT_EQ(joinTokens(writeWords(atLength, true, true)), "Yes, please.");
    const std::vector<HeardWord> below = {{"yes", 0, 0.3}, {"please", 0.29 + kCommaPauseSeconds, 1}};
    EXPECT_EQ(joinTokens(writeWords(below, true, true)), "Yes please.");
}

TEST(SpeechText, NamesTitlesAndIAreCapitalized) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"we flew from london to paris on monday", "We flew from London to Paris on Monday."},
        {"and mr john lennon had left", "And Mr. John Lennon had left."},
        {"sherlock holmes and doctor watson", "Sherlock Holmes and Dr. Watson."},
        {"ask dr smith or doctor jones", "Ask Dr. Smith or Dr. Jones."},
        {"the doctor is in", "The doctor is in."},
        {"she speaks english and spanish", "She speaks English and Spanish."},
        {"new york and the united states", "New York and the United States."},
        {"a new car in new jersey", "A new car in New Jersey."},
        {"nasa sent it in september", "NASA sent it in September."},
        {"he said i'd go and i'll stay", "He said I'd go and I'll stay."},
        // Words a name shares with an ordinary word stay in lower case, but
        // where a name follows them.
        {"bill may mark the page", "Bill may mark the page."},
        {"the bill is due in may", "The bill is due in may."},
        {"bill clinton met captain ahab in london", "Bill Clinton met Captain Ahab in London."},
        {"the sun rose monday", "The sun rose Monday."},
    };
    for (const auto& [spoken, expected] : cases) EXPECT_EQ(written(spoken), expected) << spoken;
    EXPECT_EQ(properName("mccain"), "McCain");
    EXPECT_EQ(properName("table"), std::nullopt);
    EXPECT_EQ(properName("de"), std::nullopt);  // a particle far more often than Delaware
}

TEST(SpeechText, NumbersAreWrittenAsAWriterPutsThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"it costs twenty five dollars", "It costs $25."},
        {"three hundred and fifty people came", "350 people came."},
        {"it grew three point five percent", "It grew 3.5%."},
        {"fifty per cent of them", "50% of them."},
        {"ten dollars and fifty cents", "$10.50."},
        {"the twenty first century", "The 21st century."},
        {"on the tenth floor", "On the 10th floor."},
        {"born in nineteen eighty four", "Born in 1984."},
        {"in twenty twenty five", "In 2025."},
        {"in two thousand and twenty four", "In 2024."},
        {"ten thousand people", "10,000 people."},
        {"one million two hundred thousand", "1,200,000."},
        {"five million people", "5 million people."},
        {"two point five billion", "2.5 billion."},
        {"ten apples", "10 apples."},
        {"zero point five", "0.5."},
        {"twenty-five years", "25 years."},
        // One to nine alone stay words, and so do numbers in phrases where
        // digits would read wrong.
        {"five apples", "Five apples."},
        {"the first time", "The first time."},
        {"one of the best", "One of the best."},
        {"a hundred times better", "A hundred times better."},
        {"a hundred and fifty", "150."},
        {"a hundred dollars", "$100."},
        {"hundreds of people", "Hundreds of people."},
        {"one two three", "One two three."},
        {"at eleven thirty", "At eleven thirty."},
        {"in the nineteen twenties", "In the nineteen twenties."},
        {"zero", "Zero."},
        {"one and a half", "One and a half."},
        {"the point is", "The point is."},
    };
    for (const auto& [spoken, expected] : cases) EXPECT_EQ(written(spoken), expected) << spoken;
}

TEST(SpeechText, EachTokenHoldsTheTimeOfItsWords) {
    // 0.3 s a word: "Mr." one word, "$25," three, "well-known" three.
    const auto tokens =
        writeWords(heard("mr smith paid twenty five dollars mark:comma a well mark:hyphen known sum"), true, true);
    ASSERT_EQ(joinTokens(tokens), "Mr. Smith paid $25, a well-known sum.");
    const std::vector<std::pair<std::string, double>> expected = {
        {"Mr.", 0.3}, {"Smith", 0.3}, {"paid", 0.3}, {"$25,", 1.2}, {"a", 0.3}, {"well-known", 0.9}, {"sum.", 0.3}};
    ASSERT_EQ(tokens.size(), expected.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].text, expected[i].first);
        EXPECT_NEAR(tokens[i].seconds, expected[i].second, 1e-9) << tokens[i].text;
    }
    // A mark with nothing before it gives its time to the word after it.
    const auto leading = writeWords(heard("mark:new-line next"), true, true);
    ASSERT_EQ(leading.size(), 1u);
    EXPECT_NEAR(leading[0].seconds, 0.6, 1e-9);
}

RecognitionResult resultOf(const std::string& spoken, bool ended) {
    RecognitionResult result;
    const auto tokens = writeWords(heard(spoken), true, ended);
    result.bestTranscription.formattedString = joinTokens(tokens);
    for (const auto& token : tokens)
        result.bestTranscription.segments.push_back({token.text, ended ? token.seconds : 0});
    return result;
}

TEST(SpeechText, UtterancesGoOnFromTheTextBefore) {
    struct Step {
        std::string spoken;
        bool ended;
        std::string expected;
    };
    const std::vector<std::vector<Step>> cases = {
        // A sentence left open goes on in lower case, names and "I" aside.
        {{"dear john mark:comma", true, "Dear John,"}, {"thank you", true, "thank you."}},
        {{"in short mark:colon", true, "In short:"}, {"london is big", true, "London is big."}},
        {{"well mark:comma", true, "Well,"}, {"i think so", false, "I think so"}, {"i think so", true, "I think so."}},
        {{"well mark:dash", true, "Well\u2014"}, {"maybe", true, "maybe."}},
        // A closed one does not.
        {{"hello", true, "Hello."}, {"there", true, "There."}},
        // A partial of the next utterance changes nothing.
        {{"wait mark:comma", true, "Wait,"}, {"what", false, "what"}, {"no", true, "no."}},
        // A line break said last opens the next utterance, after the space
        // the session puts between them.
        {{"the end mark:new-paragraph", true, "The end."},
         {"next", false, "\n\nNext"},
         {"next part", true, "\n\nNext part."},
         {"more", true, "More."}},
        {{"eggs mark:new-line", true, "Eggs"}, {"mark:new-line milk", true, "\n\nMilk."}},
        // An utterance that came to nothing keeps the state as it was.
        {{"dear sue mark:comma", true, "Dear Sue,"}, {"", true, ""}, {"how are you", true, "how are you?"}},
    };
    for (const auto& steps : cases) {
        TextContinuation continuation;
        for (const auto& step : steps) {
            auto result = resultOf(step.spoken, step.ended);
            continuation.continueText(result);
            EXPECT_EQ(result.bestTranscription.formattedString, step.expected) << step.spoken;
        }
    }
}

}  // namespace
}  // namespace vantorel::linux_platform
