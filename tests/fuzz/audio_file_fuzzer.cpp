// libFuzzer target for reading audio files: any bytes as the file of a file
// task, read the way the task reads it (checked and opened, decoded by the
// FFmpeg module, converted to the recognizer's 16 kHz) until it ends or
// fails. Built only with clang (-DVANTOREL_BUILD_FUZZERS=ON); scripts/fuzz.sh
// runs it.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/speech/file_audio_source.h"

using namespace vantorel;
using namespace vantorel::linux_platform;

namespace {

// The input as a regular file in memory; -1 when it cannot be made.
int fileHolding(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("audio-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(written);
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = fileHolding(data, size);
    if (fd < 0) return 0;
    {
        // The source opens its own descriptor on the path, as on any file.
        FileAudioSource source("/proc/self/fd/" + std::to_string(fd),
                               std::make_shared<const std::atomic<bool>>(false));
        std::vector<std::int16_t> converted;
        Error error;
        while (source.pull(converted, error) == AudioSource::Pull::audio) {
            converted.clear();  // the decoder would take it here
        }
    }
    ::close(fd);
    return 0;
}
