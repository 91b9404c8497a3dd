// The speech tests' main: it ends the process as the program does, at once
// after the results are written. File tasks leave detached workers and model
// loads behind them (a cancelled task's worker finishes the piece it hears),
// and ONNX Runtime's static objects must not be destroyed under them.
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

// LeakSanitizer checks at exit, which _exit skips: it is asked here instead,
// when the tests run under it.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    if (__lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check() != 0 && status == 0) status = 1;
    std::fflush(nullptr);
    ::_exit(status);
}
