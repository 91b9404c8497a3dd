/*
 * Supplies the speech tests with recordings, altered copies of them and the means to score a
 * transcript. Audio comes from the test data folder, is converted by shell tools or rewritten byte
 * by byte, and is usually placed in a TempFolder that must outlive its use. For scoring, text goes
 * through plainWords or saidWords and the resulting word lists into wordErrorRate. Problems are
 * reported as GoogleTest failures inside the helpers, which do not stop the calling test: it goes
 * on with whatever was returned.
 */
#include "tests/speech/speech_fixtures.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

namespace vantorel::testing {

namespace fs = std::filesystem;

namespace {
const fs::path kTestData = VANTOREL_TESTDATA_DIR;
}

// ADD_FAILURE marks the test as failed but does not leave it, so the caller still receives the
// models and must cope with files that are not there.
linux_platform::FileModels fileModels() {
    auto models = linux_platform::locateFileModels({&linux_platform::models::defaultSetup(), {}},
                                                   linux_platform::models::CacheEnvironment::fromProcess());
    if (models.notInstalled) ADD_FAILURE() << *models.notInstalled;
    return models;
}

// The checks are EXPECT because ASSERT returns without a value, which a function with a result
// cannot do. When the file is missing the loop does not run, and the count at the end fails as
// well.
std::vector<Utterance> librivoxUtterances() {
    std::vector<Utterance> utterances;
    std::ifstream transcription(kTestData / "librivox" / "transcription");
    EXPECT_TRUE(transcription) << "pocketsphinx-testdata is missing: " << kTestData;
    std::string line;
    while (std::getline(transcription, line)) {
        // "<s> words ... </s> (file-id)"
        const auto open = line.rfind('(');
        const auto close = line.rfind(')');
        // A line without a file id in brackets names no recording and is passed over.
        if (open == std::string::npos || close == std::string::npos) continue;
        Utterance utterance;
        utterance.wav = kTestData / "librivox" / (line.substr(open + 1, close - open - 1) + ".wav");
        std::istringstream words(line.substr(0, open));
        std::string word;
        while (words >> word) {
            if (word != "<s>" && word != "</s>") utterance.words.push_back(word);
        }
        utterances.push_back(std::move(utterance));
    }
    EXPECT_EQ(utterances.size(), 5u);
    return utterances;
}

// The process id keeps test programs running side by side apart, and the counter keeps folders
// within one process apart. An old folder can remain from an earlier process with the same id, so
// it is cleared first.
TempFolder::TempFolder() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() /
            ("vd-asr-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
    // The overload with an error code does not report a failed removal by throwing; an exception
    // leaving a destructor would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// ASSERT_TRUE returns from this function only, so a caller goes on after a failed command unless
// it checks for the failure itself. The redirection is added at the end of the text and so covers
// just the last command of a sequence or pipeline.
void runTool(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed: " << command;
}

fs::path goForwardWav(const TempFolder& folder) {
    const auto wav = folder / "goforward.wav";
    // Raw audio has no header, so rate, sample format and channel count have to be told to sox.
    runTool("sox -t raw -r 16000 -e signed -b 16 -c 1 '" + (kTestData / "goforward.raw").string() + "' '" +
            wav.string() + "'");
    return wav;
}

// Samples are read in the machine's own byte order. An odd byte at the end is dropped, and a file
// that cannot be opened gives an empty vector without failing the test.
std::vector<std::int16_t> rawSamples(const fs::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<std::int16_t> samples;
    std::int16_t sample = 0;
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
    return samples;
}

namespace {

std::string bytesOf(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in) << file;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// A length beyond the end copies the whole file. The stream is a temporary, closed at the end of
// its statement, so the copy is complete before its path is returned.
fs::path cutCopy(const fs::path& file, std::size_t bytes, const fs::path& copy) {
    std::ofstream(copy, std::ios::binary) << bytesOf(file).substr(0, bytes);
    return copy;
}

// Only the header changes: 16000 samples declared at 8000 Hz last two seconds instead of one.
fs::path copyDeclaringRate(const fs::path& wav, std::uint32_t sampleRate, const fs::path& copy) {
    auto bytes = bytesOf(wav);
    EXPECT_EQ(bytes.compare(12, 4, "fmt "), 0) << wav << " has no plain WAV header";
    const auto put = [&](std::size_t at, std::uint32_t value) {
        // WAV numbers are little-endian: 16000 is 0x3E80 and is stored as 80 3E 00 00.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    };
    // Bytes per frame, 2 for mono 16-bit. The casts matter where char is signed, since a byte
    // above 127 would otherwise spread its sign over the upper bits.
    const auto blockAlign = static_cast<std::uint8_t>(bytes[32]) | static_cast<std::uint8_t>(bytes[33]) << 8;
    put(24, sampleRate);               // frames per second
    put(28, sampleRate * blockAlign);  // bytes per second
    std::ofstream(copy, std::ios::binary) << bytes;
    return copy;
}

std::vector<std::string> plainWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, which would otherwise be lost. "Don't stop." gives
    // "don't" and "stop"; a hyphen splits a word in two.
    for (char c : text + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

namespace {

// Takes 0 to 999; a larger value would read past the end of ones. 350 gives "three hundred fifty",
// and 300 returns early so that no "zero" follows "hundred".
void appendBelowThousand(unsigned long value, std::vector<std::string>& words) {
    static const char* const ones[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight",
                                       "nine", "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen",
                                       "sixteen", "seventeen", "eighteen", "nineteen"};
    static const char* const tens[] = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty",
                                       "ninety"};
    if (value >= 100) {
        words.push_back(ones[value / 100]);
        words.push_back("hundred");
        value %= 100;
        if (value == 0) return;
    }
    if (value < 20) {
        words.push_back(ones[value]);
        return;
    }
    // Values under 20 have returned by now, so the two empty entries of tens are not reached. 40
    // gives "forty" alone.
    words.push_back(tens[value / 10]);
    if (value % 10) words.push_back(ones[value % 10]);
}

}  // namespace

std::vector<std::string> saidWords(const std::string& text) {
    std::vector<std::string> words;
    for (const auto& word : plainWords(text)) {
        // Six digits at most keep value / 1000 within the 999 that appendBelowThousand accepts,
        // and keep stoul from overflowing. Longer numbers stay in digits.
        const bool number = !word.empty() && word.size() <= 6 && std::all_of(word.begin(), word.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
        if (!number) {
            words.push_back(word);
            continue;
        }
        const unsigned long value = std::stoul(word);
        // 12050 becomes "twelve thousand fifty". Years are read the same way: 1984 starts with
        // "one thousand", not "nineteen".
        if (value >= 1000) {
            appendBelowThousand(value / 1000, words);
            words.push_back("thousand");
            if (value % 1000) appendBelowThousand(value % 1000, words);
        } else {
            appendBelowThousand(value, words);
        }
    }
    return words;
}

// Edit distance kept in two rows: previous[j] is the cost of turning the reference words handled
// so far into the first j heard words. For "a b" heard as "a c b" the last row is 2 1 1 1, so one
// error over two words gives 0.5. Many extra words can push the rate above 1.
double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
    std::vector<std::size_t> previous(hypothesis.size() + 1), current(hypothesis.size() + 1);
    for (std::size_t j = 0; j <= hypothesis.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= reference.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1);
            // The cheapest of a match or substitution, a reference word that was not heard, and a
            // heard word that was not said.
            current[j] = std::min({substitution, previous[j] + 1, current[j - 1] + 1});
        }
        std::swap(previous, current);
    }
    // After the swap the finished row is in previous. An empty reference gives 0 whatever was
    // heard, which avoids dividing by zero.
    return reference.empty() ? 0.0 : static_cast<double>(previous[hypothesis.size()]) / reference.size();
}

std::vector<std::string> pocketSphinxWords(const fs::path& wav) {
    const std::string command = "pocketsphinx_continuous -infile '" + wav.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (!pipe) return {};
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe)) output.append(buffer.data(), count);
    // pclose waits for the program and returns its exit status, so it comes after the output has
    // been read to its end.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "pocketsphinx_continuous failed on " << wav;
    return plainWords(output);
}

}  // namespace vantorel::testing
