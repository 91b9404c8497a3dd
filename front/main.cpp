// The process entry: read the command line, answer "--check", print the help
// or the version, list or download models, or build the Linux platform and
// the dictation session and hand the main thread to the main queue for good.
#include <csignal>
#include <cstdio>

#include "events/diagnostics.h"
#include "events/emitter.h"
#include "front/model_commands.h"
#include "front/options.h"
#include "front/standard_streams.h"
#include "front/startup.h"
#include "front/usage.h"
#include "platform/linux/capture/pulse_audio_service.h"
#include "platform/linux/loop/asio_main_queue.h"
#include "platform/linux/models/setup_files.h"
#include "platform/linux/speech/model_setup.h"
#include "platform/linux/speech/speech_service.h"
#include "platform/recognizer.h"

using namespace vantorel;

int main(int argc, char** argv) {
    if (!openMissingStandardStreams()) return 1;
    std::signal(SIGPIPE, SIG_IGN);
    const Arguments arguments(argv + 1, argv + argc);
    linux_platform::StandardProcess process;

    namespace models = linux_platform::models;
    const auto model = models::chooseSetup(modelValue(arguments), hasOption(arguments, "--model"));
    const auto* chosen = std::get_if<models::SetupChoice>(&model);
    const auto cacheEnvironment = models::CacheEnvironment::fromProcess();
    if (hasOption(arguments, "--check")) {
        // Cheap and true: the files a dictation reads are there with their
        // sizes; nothing is opened, loaded or hashed. A setup that --model
        // cannot name is not available.
        bool available = false;
        if (chosen) {
            linux_platform::NeuralSpeechService speech(linux_platform::locateFileModels(*chosen, cacheEnvironment),
                                                       {.checkFileContents = false});
            available = Recognizer::onDevice(speech) != nullptr;
        }
        Emitter::emit({{"type", std::string("available")}, {"available", available}});
        Emitter::flush();
        process.exit(0);
    }
    if (auto text = informationRequested(arguments)) {
        std::fputs(text->c_str(), stdout);
        // The process ends without flushing the C streams.
        std::fflush(stdout);
        process.exit(0);
    }
    // Hosts may pass options of a later version: go on, but say so.
    for (const auto& option : unknownOptions(arguments))
        process.writeStandardError(Diagnostics::unknownOptionWarning(option) + "\n");
    if (hasOption(arguments, "--list-models")) process.exit(listModels());
    if (auto name = downloadModelName(arguments)) process.exit(downloadModel(process, *name));
    std::optional<Error> problem = inputFileProblem(arguments);
    if (!problem) {
        if (const auto* error = std::get_if<Error>(&model)) problem = *error;
    }
    if (problem) {
        // Nothing starts: said as a failed start is said.
        process.writeStandardError(
            Diagnostics::failureLines(Diagnostics::startFailedLine(*problem), *problem, std::nullopt));
        Emitter::emit({{"type", std::string("error")}, {"code", std::string("failed")}});
        Emitter::flush();
        process.exit(1);
    }

    linux_platform::AsioMainQueue mainQueue;
    linux_platform::SystemClock clock;
    // Where the chosen setup's files are, looked up once: a dictation
    // without them ends "unavailable", saying how to get them.
    linux_platform::NeuralSpeechService speech(linux_platform::locateFileModels(*chosen, cacheEnvironment));
    const auto audio = linux_platform::makePulseAudioService(mainQueue);
    Platform platform{mainQueue, clock, process, speech, *audio};
    serveDictation(platform, arguments);
}
