// The baseline for start-up benchmarks: a C++ program that only prints a line.
#include <cstdio>

int main() {
    std::fputs("{\"available\":true,\"type\":\"available\"}\n", stdout);
    return 0;
}
