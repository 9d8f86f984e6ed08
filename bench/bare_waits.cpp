// Baseline for the loopback cycle: its five 1000 ms waits and nothing else, printing the time
// at the start of every cycle.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int cycles = argc > 1 ? std::atoi(argv[1]) : 6;
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    for (int cycle = 0; cycle <= cycles; ++cycle) {
        FILETIME now;
        GetSystemTimePreciseAsFileTime(&now);
        const unsigned long long ticks = (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
        std::printf("%llu\n", (ticks - 116444736000000000ull) / 10000);
        if (cycle == cycles) break;
        for (int wait = 0; wait < 5; ++wait) Sleep(1000);
    }
    return 0;
}
