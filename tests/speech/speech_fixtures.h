// Recorded speech for the recognizer tests: the librivox utterances of
// pocketsphinx-testdata with their reference transcripts, audio made in other
// formats at test time, and word error rates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux/speech/model_setup.h"

namespace vantorel::testing {

struct Utterance {
    std::filesystem::path wav;        // 16 kHz mono 16-bit
    std::vector<std::string> words;  // the reference, lower case
};

// The five librivox utterances; fails the test when the data is missing.
std::vector<Utterance> librivoxUtterances();

// The neural models of file tasks: the default setup, in the hub cache where
// scripts/test.sh downloads it. A test fails, saying how to get it, when it
// is not there.
linux_platform::FileModels fileModels();

// A temporary folder removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a shell command (sox, ffmpeg); fails the test when it does not succeed.
void runTool(const std::string& command);

// goforward.raw as a WAV file in `folder`.
std::filesystem::path goForwardWav(const TempFolder& folder);

// The samples of a raw 16-bit file (goforward.raw, or what sox made).
std::vector<std::int16_t> rawSamples(const std::filesystem::path& raw);

// Writes the first `bytes` of `file` to `copy`, as a recording cut short.
std::filesystem::path cutCopy(const std::filesystem::path& file, std::size_t bytes,
                              const std::filesystem::path& copy);

// Writes `wav` (a plain 44-byte-header WAV) to `copy` with a header that
// declares `sampleRate` for the same samples.
std::filesystem::path copyDeclaringRate(const std::filesystem::path& wav, std::uint32_t sampleRate,
                                        const std::filesystem::path& copy);

// The words of a transcript: lower case, punctuation removed.
std::vector<std::string> plainWords(const std::string& text);

// The words as said: plainWords with each whole number in digits read back
// ("10" -> "ten", "350" -> "three hundred fifty").
std::vector<std::string> saidWords(const std::string& text);

// Word error rate of `hypothesis` against `reference` (edit distance over
// reference length).
double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis);

// What bare PocketSphinx (pocketsphinx_continuous, Debian's pocketsphinx
// with its US English model), the engine that heard speech before, prints
// for `wav`, as words: a comparison for the neural engine's accuracy.
std::vector<std::string> pocketSphinxWords(const std::filesystem::path& wav);

}  // namespace vantorel::testing
