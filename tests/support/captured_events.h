// What the event writer writes, kept in memory for the life of this object.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "events/emitter.h"

namespace vantorel::testing {

class CapturedEvents {
public:
    CapturedEvents() {
        stream_ = open_memstream(&buffer_, &size_);
        Emitter::redirectForTesting(stream_);
    }
    ~CapturedEvents() {
        Emitter::redirectForTesting(nullptr);
        std::fclose(stream_);
        std::free(buffer_);
    }
    CapturedEvents(const CapturedEvents&) = delete;
    CapturedEvents& operator=(const CapturedEvents&) = delete;

    std::string text() {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

}  // namespace vantorel::testing
