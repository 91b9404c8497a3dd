#include "platform/linux/text/speech_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/linux/text/model_text.h"
#include "platform/linux/text/proper_names.h"
#include "platform/linux/text/written_numbers.h"

namespace vantorel::linux_platform {
namespace {

// The words of `said`, each number written in digits put in the place of
// the words it was written from.
std::string withNumbers(const std::string& said) {
    std::vector<std::string> words;
    std::istringstream in(said);
    for (std::string word; in >> word;) words.push_back(word);
    std::string text;
    const auto numbers = writtenNumbers(words);
    auto number = numbers.begin();
    for (std::size_t i = 0; i < words.size();) {
        if (!text.empty()) text += ' ';
        if (number != numbers.end() && number->first == i) {
            text += number->text;
            i += number->count;
            ++number;
        } else {
            text += words[i++];
        }
    }
    return text;
}

TEST(WrittenNumbers, NumbersSaidInWordsAreWrittenAsAWriterPutsThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"it costs twenty five dollars", "it costs $25"},
        {"three hundred and fifty people came", "350 people came"},
        {"it grew three point five percent", "it grew 3.5%"},
        {"fifty per cent of them", "50% of them"},
        {"ten dollars and fifty cents", "$10.50"},
        {"the twenty first century", "the 21st century"},
        {"on the tenth floor", "on the 10th floor"},
        {"born in nineteen eighty four", "born in 1984"},
        {"in twenty twenty five", "in 2025"},
        {"in two thousand and twenty four", "in 2024"},
        {"ten thousand people", "10,000 people"},
        {"one million two hundred thousand", "1,200,000"},
        {"five million people", "5 million people"},
        {"two point five billion", "2.5 billion"},
        {"ten apples", "10 apples"},
        {"zero point five", "0.5"},
        {"twenty-five years", "25 years"},
        // One to nine alone stay words, and so do numbers in phrases where
        // digits would read wrong.
        {"five apples", "five apples"},
        {"the first time", "the first time"},
        {"one of the best", "one of the best"},
        {"a hundred times better", "a hundred times better"},
        {"a hundred and fifty", "150"},
        {"a hundred dollars", "$100"},
        {"hundreds of people", "hundreds of people"},
        {"one two three", "one two three"},
        {"at eleven thirty", "at eleven thirty"},
        {"in the nineteen twenties", "in the nineteen twenties"},
        {"zero", "zero"},
        {"one and a half", "one and a half"},
        {"the point is", "the point is"},
    };
    for (const auto& [said, expected] : cases) EXPECT_EQ(withNumbers(said), expected) << said;
}

TEST(ProperNames, NamesComeFromTheWordListAndKeepTheirCapitalsWhereASentenceGoesOn) {
    EXPECT_EQ(properName("london"), "London");
    EXPECT_EQ(properName("mccain"), "McCain");
    EXPECT_EQ(properName("nasa"), "NASA");
    EXPECT_EQ(properName("table"), std::nullopt);
    EXPECT_EQ(properName("bill"), std::nullopt);  // an ordinary word too
    EXPECT_EQ(properName("de"), std::nullopt);    // a particle far more often than Delaware
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello,", "hello,"}, {"Thank", "thank"}, {"London.", "London."}, {"NASA", "NASA"},
        {"I", "I"}, {"I'm", "I'm"}, {"Mr.", "Mr."}, {"Dr.", "Dr."}, {"\"Hello", "\"Hello"},
        {"\nHello", "\nHello"}, {"hello", "hello"}, {"", ""},
    };
    for (const auto& [token, expected] : cases) {
        std::string continued = token;
        continueSentence(continued);
        EXPECT_EQ(continued, expected) << token;
    }
}

// A piece of the model's text as a task delivers it: an ended utterance
// carries its tokens' durations, one still being heard durations of 0.
RecognitionResult pieceOf(const std::string& model, bool ended) {
    RecognitionResult result;
    const auto tokens = writeModelText(model, 1.0);
    result.bestTranscription.formattedString = joinTokens(tokens);
    for (const auto& token : tokens)
        result.bestTranscription.segments.push_back({token.text, ended ? token.seconds : 0});
    return result;
}

TEST(TextContinuation, PiecesGoOnFromTheTextBefore) {
    struct Step {
        std::string model;
        bool ended;
        std::string expected;
    };
    const std::vector<std::vector<Step>> cases = {
        // A sentence left open goes on in lower case, names and "I" aside.
        {{"In short, colon.", true, "In short:"}, {"London is big.", true, "London is big."}},
        {{"Well, comma.", true, "Well,"}, {"I think so", false, "I think so"}, {"I think so.", true, "I think so."}},
        // A piece still being heard changes nothing.
        {{"Wait, comma.", true, "Wait,"}, {"What", false, "what"}, {"No.", true, "no."}},
        // A line break said last opens the next piece, after the space the
        // session puts between them, whether that piece has ended or not.
        {{"The end. New paragraph.", true, "The end."},
         {"Next", false, "\n\nNext"},
         {"Next part.", true, "\n\nNext part."},
         {"More.", true, "More."}},
        // A piece that came to nothing keeps the state as it was.
        {{"Dear Sue, comma.", true, "Dear Sue,"}, {"", true, ""}, {"How are you?", true, "how are you?"}},
    };
    for (const auto& steps : cases) {
        TextContinuation continuation;
        for (const auto& step : steps) {
            auto result = pieceOf(step.model, step.ended);
            continuation.continueText(result);
            EXPECT_EQ(result.bestTranscription.formattedString, step.expected) << step.model;
        }
    }
}

}  // namespace
}  // namespace vantorel::linux_platform
