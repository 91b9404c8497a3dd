// Bad files of the neural setup: each is our own error naming the file, before
// "ready" (the recognizer is unavailable and says why) and after it (a task
// whose models went bad fails once), never the engine's end of the process.
#include "platform/linux/speech/model_setup.h"

#include <unistd.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/linux/speech/pocketsphinx_recognizer.h"
#include "platform/linux/speech/recognition_errors.h"
#include "platform/recognizer.h"
#include "tests/speech/result_recorder.h"
#include "tests/speech/speech_fixtures.h"

namespace vantorel::linux_platform {
namespace {

namespace fs = std::filesystem;
using testing::ResultRecorder;
using testing::TempFolder;

// A folder of models like the fetched one, each file a link to the real one
// until a case replaces it.
class BadModelFiles : public ::testing::Test {
public:
    void SetUp() override {
        const fs::path fetched = VANTOREL_SPEECH_MODEL_DIR;
        for (const char* name : {"moonshine-base/encoder.onnx", "moonshine-base/decoder.onnx",
                                 "moonshine-base/tokens.txt", "silero-vad/silero_vad.onnx"}) {
            fs::create_directories((folder / name).parent_path());
            fs::create_symlink(fetched / name, folder / name);
        }
    }

    fs::path file(const std::string& name) const { return folder / name; }
    fs::path fetched(const std::string& name) const { return fs::path(VANTOREL_SPEECH_MODEL_DIR) / name; }

    void replace(const std::string& name, const std::string& bytes) const {
        fs::remove(file(name));
        std::ofstream(file(name), std::ios::binary) << bytes;
    }
    std::string bytesOf(const std::string& name) const {
        std::ifstream in(fetched(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    TempFolder folder;
};

struct Breakage {
    const char* name;
    const char* file;  // the file the error must name
    std::function<void(BadModelFiles&)> apply;
};

TEST_F(BadModelFiles, EachIsNamedBeforeTheEngineSeesIt) {
    const std::string encoder = "moonshine-base/encoder.onnx", decoder = "moonshine-base/decoder.onnx",
                      tokens = "moonshine-base/tokens.txt", vad = "silero-vad/silero_vad.onnx";
    const std::vector<Breakage> cases = {
        {"missing", "encoder.onnx", [&](BadModelFiles& f) { fs::remove(f.file(encoder)); }},
        {"dangling link", "decoder.onnx",
         [&](BadModelFiles& f) {
             fs::remove(f.file(decoder));
             fs::create_symlink(f.file("nowhere"), f.file(decoder));
         }},
        {"a folder in a file's place", "silero_vad.onnx",
         [&](BadModelFiles& f) {
             fs::remove(f.file(vad));
             fs::create_directory(f.file(vad));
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
        breakage.apply(*this);
        const auto problem = checkSetup(defaultSetupIn(folder.path()));
        ASSERT_TRUE(problem);
        EXPECT_EQ(problem->domain, kRecognizerErrorDomain);
        EXPECT_EQ(problem->code, static_cast<int>(RecognizerError::modelFileUnusable));
        EXPECT_NE(problem->localizedDescription.find(breakage.file), std::string::npos)
            << problem->localizedDescription;

        // Before "ready": no recognizer, and the reason.
        PocketSphinxSpeechService speech(VANTOREL_MODEL_DIR, {.fileModels = defaultSetupIn(folder.path())});
        EXPECT_FALSE(Recognizer::onDevice(speech));
        const auto why = Recognizer::unavailableReason(speech);
        ASSERT_TRUE(why);
        EXPECT_EQ(why->localizedDescription, problem->localizedDescription);
    }
}

TEST_F(BadModelFiles, TheFetchedSetupPasses) {
    EXPECT_FALSE(checkSetup(testing::fileModels()));
    EXPECT_FALSE(checkSetup(defaultSetupIn(folder.path())));
    PocketSphinxSpeechService speech(VANTOREL_MODEL_DIR, {.fileModels = defaultSetupIn(folder.path())});
    EXPECT_TRUE(Recognizer::onDevice(speech));
}

TEST_F(BadModelFiles, AModelDamagedAfterTheCheckFailsTheTaskOnce) {
    // The recognizer is made while the files are whole; the task finds the
    // decoder damaged when the models load.
    PocketSphinxSpeechService speech(VANTOREL_MODEL_DIR, {.fileModels = defaultSetupIn(folder.path())});
    auto recognizer = speech.makeRecognizer({"en-US"});
    ASSERT_TRUE(recognizer && recognizer->isAvailable());
    replace("moonshine-base/decoder.onnx", bytesOf("moonshine-base/decoder.onnx").substr(0, 1'000'000));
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

}  // namespace
}  // namespace vantorel::linux_platform
