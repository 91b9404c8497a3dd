/*
 * Checks the functions that read the command line: inputFileURL, maxSessionSeconds, hasOption and
 * unknownOptions. One table of argument lists drives the first two together, so each row also
 * shows that an option meant for one does not disturb the other. A helper class switches the
 * process to a locale with a decimal comma for as long as it lives, to show that seconds are still
 * read with a point. The remaining tests cover whole-argument matching and the list of options to
 * warn about.
 */
#include "front/options.h"

#include <clocale>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

struct OptionCase {
    const char* name;
    Arguments arguments;
    // None when the option is absent, comes last without a value, or has an empty value.
    std::optional<std::string> inputFile;  // relative to the working directory
    // 300 is the result when no usable limit is given, infinity included as usable.
    double maxSeconds;
};

// A case prints as its name where GoogleTest shows the parameter.
[[maybe_unused]] void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.name; }

// Expected for "inf" and also for "1e999", which is beyond the largest double and does not fall
// back to 300. Two infinities compare equal, so EXPECT_EQ works on it.
const double kInf = std::numeric_limits<double>::infinity();

class OptionRules : public ::testing::TestWithParam<OptionCase> {};

// Runs once for each row under names such as CommandLine/OptionRules.InputFileAndTimeLimit/Zero,
// apart from the plain OptionRules tests below.
TEST_P(OptionRules, InputFileAndTimeLimit) {
    const auto& c = GetParam();
    auto url = inputFileURL(c.arguments);
    if (c.inputFile) {
        // Has to stop the test here, as the next line dereferences the optional.
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(*url, std::filesystem::current_path() / *c.inputFile);
    } else {
        EXPECT_FALSE(url.has_value());
    }
    EXPECT_EQ(maxSessionSeconds(c.arguments), c.maxSeconds);
}

// The two readers scan separately: in ValueLooksLikeOption the file is "--max-seconds", yet the
// same argument still sets the limit to 10. The first occurrence decides, so 7 wins over 9. A
// number must fill its whole value, so "10s" and " 10" give 300, while "0x10" gives 16. Row names
// become test names and must be unique, with letters, digits or underscores only.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, OptionRules,
    ::testing::Values(
        OptionCase{"NoArguments", {}, {}, 300},
        OptionCase{"FirstOccurrenceOnly", {"--input-file", "a.wav", "--input-file"}, "a.wav", 300},
        OptionCase{"ValueLooksLikeOption", {"--input-file", "--max-seconds", "10"}, "--max-seconds", 10},
        OptionCase{"InputFileLast", {"--max-seconds", "5", "--input-file"}, {}, 5},
        OptionCase{"EmptyInputFile", {"--input-file", ""}, {}, 300},
        OptionCase{"Zero", {"--max-seconds", "0"}, {}, 300},
        OptionCase{"Negative", {"--max-seconds", "-5"}, {}, 300},
        OptionCase{"NotANumber", {"--max-seconds", "abc"}, {}, 300},
        OptionCase{"LeadingBlank", {"--max-seconds", " 10"}, {}, 300},
        OptionCase{"LeadingTab", {"--max-seconds", "\t10"}, {}, 300},
        OptionCase{"TrailingText", {"--max-seconds", "10s"}, {}, 300},
        OptionCase{"TrailingBlank", {"--max-seconds", "10 "}, {}, 300},
        OptionCase{"Empty", {"--max-seconds", ""}, {}, 300},
        OptionCase{"Nan", {"--max-seconds", "nan"}, {}, 300},
        OptionCase{"NanUpper", {"--max-seconds", "NAN"}, {}, 300},
        OptionCase{"Inf", {"--max-seconds", "inf"}, {}, kInf},
        OptionCase{"Infinity", {"--max-seconds", "Infinity"}, {}, kInf},
        OptionCase{"MinusInf", {"--max-seconds", "-inf"}, {}, 300},
        OptionCase{"OutOfRange", {"--max-seconds", "1e999"}, {}, kInf},
        OptionCase{"Fraction", {"--max-seconds", "0.25"}, {}, 0.25},
        OptionCase{"Exponent", {"--max-seconds", "1e2"}, {}, 100},
        OptionCase{"Hexadecimal", {"--max-seconds", "0x10"}, {}, 16},
        OptionCase{"JoinedForm", {"--max-seconds=10"}, {}, 300},
        OptionCase{"MaxSecondsLast", {"--max-seconds"}, {}, 300},
        OptionCase{"FirstMaxSecondsCounts", {"--max-seconds", "7", "--max-seconds", "9"}, {}, 7},
        OptionCase{"CaseSensitive", {"--Max-Seconds", "7", "--INPUT-FILE", "x"}, {}, 300},
        OptionCase{"StrayArgumentsIgnored", {"hello", "--input-file", "b c.wav", "world"}, "b c.wav", 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OptionRules, AbsolutePathKeptAsItIs) {
    EXPECT_EQ(inputFileURL({"--input-file", "/tmp/x.wav"}), std::filesystem::path("/tmp/x.wav"));
}

// A German locale (decimal comma) built into a folder of the test's own, so
// that the test does not depend on which locales the machine has generated;
// the process goes back to the C locale and the folder is removed after.
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vd-locales-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why the pattern is a writable
        // string. On failure folder_ stays empty and inUse_ false.
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        const std::string command = "localedef -i de_DE -f UTF-8 " + (folder_ / "de_DE.UTF-8").string() +
                                    " >/dev/null 2>&1";
        // A nonzero exit alone does not count as failure: if the locale's folder was written,
        // setlocale below decides whether it can be used.
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder_ / "de_DE.UTF-8")) return;
        ::setenv("LOCPATH", folder_.c_str(), 1);
        // LOCPATH must be set before this call, since the C library looks there for the locale.
        // Only number formatting changes.
        inUse_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
    // Also runs when an ASSERT leaves the test early, so later tests get the C locale back.
    ~CommaDecimalLocale() {
        std::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
        // Selects the overload of remove_all that reports errors here instead of throwing out of a
        // destructor.
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    // A copy would remove the same folder and reset the locale while the other object still relies
    // on them.
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool inUse() const { return inUse_; }

private:
    std::filesystem::path folder_;
    bool inUse_ = false;
};

TEST(OptionRules, SecondsParseInTheCLocaleWhateverTheProcessLocale) {
    const CommaDecimalLocale locale;
    ASSERT_TRUE(locale.inUse()) << "localedef (Debian package locales) is needed";
    // A control: strtod follows the process locale and would stop at the comma and give 0 in the C
    // locale. Without this, the next checks could pass with no comma locale active.
    EXPECT_EQ(std::strtod("0,5", nullptr), 0.5) << "the process locale did not take effect";
    EXPECT_EQ(maxSessionSeconds({"--max-seconds", "0.5"}), 0.5);
    // Reading stops after "0", and the leftover ",5" makes the value unusable, hence 300.
    EXPECT_EQ(maxSessionSeconds({"--max-seconds", "0,5"}), 300);
}

TEST(OptionRules, HasOptionIsWholeArgumentAnywhere) {
    EXPECT_TRUE(hasOption({"a", "--check"}, "--check"));
    // Both arguments begin with the option's name, so a prefix match would wrongly find it.
    EXPECT_FALSE(hasOption({"--check=1", "--checks"}, "--check"));
    EXPECT_FALSE(hasOption({}, "--check"));
}

TEST(OptionRules, UnknownOptionsAreThoseThatAreNoOptionAndNoValue) {
    struct Case {
        Arguments arguments;
        std::vector<std::string> unknown;
    };
    // In {"--max-seconds", "-5", "-v"} the "-5" is taken as a value, even though maxSessionSeconds
    // rejects it as a limit, and only "-v" is left. Results keep the order of the arguments and
    // their repeats, so "-x" given twice is listed twice.
    const std::vector<Case> cases = {
        {{}, {}},
        {{"--input-fle", "x.wav"}, {"--input-fle"}},
        {{"--input-file", "--bogus"}, {}},               // a value, whatever it looks like
        {{"--max-seconds", "-5", "-v"}, {"-v"}},
        {{"--max-seconds", "5", "--max-seconds", "-3"}, {}},  // a later occurrence's value too
        {{"--check", "--help", "-h", "--version"}, {}},
        {{"--max-seconds=10", "--Check", "--check"}, {"--max-seconds=10", "--Check"}},
        {{"-x", "stray", "-", "-x"}, {"-x", "-x"}},  // words and a lone "-" are no options
        {{"--input-file"}, {}},
        {{"--input-file", "a.wav", "--input-file"}, {}},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the argument list itself identifies a failing one.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(unknownOptions(c.arguments), c.unknown);
    }
}

}  // namespace
}  // namespace vantorel
