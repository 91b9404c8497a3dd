// Bad files of the neural setup: each is our own error naming the file, before
// "ready" (the recognizer is unavailable and says why) and after it (a task
// whose models went bad fails once), never the engine's end of the process.
#include "platform/linux/speech/model_setup.h"

#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "platform/linux/models/models_errors.h"
#include "platform/linux/speech/recognition_errors.h"
#include "platform/linux/speech/speech_service.h"
#include "platform/recognizer.h"
#include "tests/speech/result_recorder.h"
#include "tests/speech/speech_fixtures.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::ResultRecorder;
using testing::TempFolder;

// A folder setup as "--model DIR" takes it, each file a link to the
// downloaded default setup's until a case replaces it.
class BadModelFiles : public ::testing::Test {
public:
    void SetUp() override {
        const auto downloaded = testing::fileModels().files;
        sources_ = {{models::kFolderEncoder, downloaded.encoder},
                    {models::kFolderDecoder, downloaded.mergedDecoder},
                    {models::kFolderTokens, downloaded.tokens},
                    {models::kVoiceActivityFile, downloaded.voiceActivity}};
        for (const auto& [name, source] : sources_) fs::create_symlink(source, folder / name);
    }

    fs::path file(const std::string& name) const { return folder / name; }
    // The setup of the folder: where a dictation with "--model DIR" looks.
    FileModels located() const { return locateFileModels({nullptr, folder.path()}, {}); }
    // Its files, whatever their state: what the engine would be given.
    SpeechModelSetup files() const {
        return {file(models::kFolderEncoder), file(models::kFolderDecoder), file(models::kFolderTokens),
                testing::fileModels().files.tokenCount, file(models::kVoiceActivityFile)};
    }

    void replace(const std::string& name, const std::string& bytes) const {
        fs::remove(file(name));
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string bytesOf(const std::string& name) const {
        std::ifstream in(sources_.at(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempFolder folder;
    std::map<std::string, fs::path> sources_;
};

struct Breakage {
    const char* name;
    const char* file;  // the file the error must name
    std::function<void(BadModelFiles&)> apply;
};

TEST_F(BadModelFiles, EachIsNamedBeforeTheEngineSeesIt) {
    const std::string encoder = models::kFolderEncoder, decoder = models::kFolderDecoder,
                      tokens = models::kFolderTokens, vad = models::kVoiceActivityFile;
    const std::vector<Breakage> cases = {
        {"missing", "encoder.onnx", [&](BadModelFiles& f) { fs::remove(f.file(encoder)); }},
        {"dangling link", "decoder.onnx",
         [&](BadModelFiles& f) {
             fs::remove(f.file(decoder));
             fs::create_symlink(f.file("nowhere"), f.file(decoder));
         }},
        {"a folder in a file's place", "encoder.onnx",
         [&](BadModelFiles& f) {
             fs::remove(f.file(encoder));
             fs::create_directory(f.file(encoder));
         }},
        {"empty", "decoder.onnx", [&](BadModelFiles& f) { f.replace(decoder, ""); }},
        {"not ONNX", "encoder.onnx", [&](BadModelFiles& f) { f.replace(encoder, "a note, not a model\n"); }},
        {"cut short", "decoder.onnx",
         [&](BadModelFiles& f) { f.replace(decoder, f.bytesOf(decoder).substr(0, 3'000'000)); }},
        {"cut by one byte", "silero_vad.onnx",
         [&](BadModelFiles& f) {
             const auto whole = f.bytesOf(vad);
             f.replace(vad, whole.substr(0, whole.size() - 1));
         }},
        // Whole models in the wrong places, on which the engine ends the
        // process.
        {"a Moonshine model as the voice activity model", "silero_vad.onnx",
         [&](BadModelFiles& f) { f.replace(vad, f.bytesOf(encoder)); }},
        {"the encoder as the decoder", "decoder.onnx",
         [&](BadModelFiles& f) { f.replace(decoder, f.bytesOf(encoder)); }},
        {"the decoder as the encoder", "encoder.onnx",
         [&](BadModelFiles& f) { f.replace(encoder, f.bytesOf(decoder)); }},
        {"empty tokens", "tokens.txt", [&](BadModelFiles& f) { f.replace(tokens, ""); }},
        {"tokens cut short", "tokens.txt",
         [&](BadModelFiles& f) { f.replace(tokens, f.bytesOf(tokens).substr(0, 1000)); }},
        {"a tokens line of three fields", "tokens.txt",
         [&](BadModelFiles& f) { f.replace(tokens, "a b c\n" + f.bytesOf(tokens).substr(4)); }},
        {"a token that is not base64", "tokens.txt",
         [&](BadModelFiles& f) {
             auto text = f.bytesOf(tokens);
             const auto line = text.find("\nbmQ= ");
             ASSERT_NE(line, std::string::npos);
             text.replace(line + 1, 4, "n\xc3\xa9!");
             f.replace(tokens, text);
         }},
        {"a token without its number", "tokens.txt",
         [&](BadModelFiles& f) {
             auto text = f.bytesOf(tokens);
             text.replace(text.find(" 300\n"), 4, " x");
             f.replace(tokens, text);
         }},
    };
    for (const auto& breakage : cases) {
        SCOPED_TRACE(breakage.name);
        fs::remove_all(folder.path());
        fs::create_directories(folder.path());
        SetUp();
        ASSERT_FALSE(located().notInstalled);
        breakage.apply(*this);
        const auto problem = checkSetup(files());
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->domain, kRecognizerErrorDomain);
        EXPECT_EQ(problem->code, static_cast<int>(RecognizerError::modelFileUnusable));
        EXPECT_NE(problem->localizedDescription.find(breakage.file), std::string::npos)
            << problem->localizedDescription;

        // Before "ready": no recognizer, and the reason: the file's problem,
        // or, where the lookup already finds the file missing or empty, that
        // the setup is not whole, naming the file.
        NeuralSpeechService speech(located());
        EXPECT_FALSE(Recognizer::onDevice(speech));
        const auto why = Recognizer::unavailableReason(speech);
        ASSERT_TRUE(why);
        if (located().notInstalled) {
            EXPECT_EQ(why->domain, models::kModelsErrorDomain);
            EXPECT_NE(why->localizedDescription.find(breakage.file), std::string::npos) << why->localizedDescription;
        } else {
            EXPECT_EQ(why->localizedDescription, problem->localizedDescription);
        }
    }
}

TEST_F(BadModelFiles, TheDownloadedSetupPasses) {
    EXPECT_FALSE(checkSetup(testing::fileModels().files));
    EXPECT_FALSE(located().notInstalled);
    EXPECT_FALSE(checkSetup(located().files));
    NeuralSpeechService speech(located());
    EXPECT_TRUE(Recognizer::onDevice(speech));
}

TEST_F(BadModelFiles, AModelDamagedAfterTheCheckFailsTheTaskOnce) {
    // The recognizer is made while the files are whole; the task finds the
    // decoder damaged when the models load.
    NeuralSpeechService speech(located());
    auto recognizer = speech.makeRecognizer({"en-US"});
    ASSERT_TRUE(recognizer && recognizer->isAvailable());
    replace(models::kFolderDecoder, bytesOf(models::kFolderDecoder).substr(0, 1'000'000));
    ResultRecorder recorder;
    auto request = std::make_shared<UrlRecognitionRequest>(testing::librivoxUtterances()[1].wav);
    auto task = recognizer->recognitionTask(request, recorder.handler());
    ASSERT_TRUE(recorder.waitForEnd());
    ASSERT_TRUE(recorder.error());
    EXPECT_EQ(recorder.error()->code, static_cast<int>(RecognizerError::modelFileUnusable));
    EXPECT_NE(recorder.error()->localizedDescription.find("decoder.onnx"), std::string::npos);
    EXPECT_TRUE(recorder.results().empty());
    EXPECT_EQ(recorder.callbacks(), 1u);
}

TEST(NeuralSpeechService, OnlyUSEnglishAndAlwaysAuthorized) {
    NeuralSpeechService speech(testing::fileModels());
    EXPECT_EQ(speech.makeRecognizer({"en-GB"}), nullptr);
    EXPECT_EQ(speech.makeRecognizer({"de-DE"}), nullptr);
    auto recognizer = speech.makeRecognizer({"en-US"});
    ASSERT_NE(recognizer, nullptr);
    EXPECT_TRUE(recognizer->supportsOnDeviceRecognition());
    int status = -1;
    speech.requestAuthorization([&](int s) { status = s; });
    EXPECT_EQ(status, 3);
}

}  // namespace
}  // namespace vantorel::linux_platform
