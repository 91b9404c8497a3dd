// Speech on Linux: PocketSphinx with the US English model of the Debian
// package pocketsphinx-en-us. "en-US" is the only locale.
#pragma once

#include <filesystem>

#include "platform/platform.h"

namespace vantorel::linux_platform {

class PocketSphinxSpeechService final : public SpeechService {
public:
    // `modelDirectory` is fixed at build time in the product; tests point it
    // elsewhere.
    explicit PocketSphinxSpeechService(std::filesystem::path modelDirectory);

    std::shared_ptr<SpeechRecognizer> makeRecognizer(const Locale& locale) override;

    // Linux has no permission service for speech: always authorized, at once.
    void requestAuthorization(std::function<void(int)> completion) override;

    std::shared_ptr<AudioBufferRecognitionRequest> makeBufferRequest() override;

private:
    std::filesystem::path modelDirectory_;
};

}  // namespace vantorel::linux_platform
