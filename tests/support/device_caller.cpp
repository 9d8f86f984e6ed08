// device_caller: makes the device calls its arguments name, bound to the device library as the
// programs bind it, and prints what each returned: for the tracer's tests.
//   device_caller init | write GROUP PIN LEVEL | read GROUP PIN | deinit ...
// Before each call the last error is set to 77 and a read's byte to 99, so that a test sees
// whether the library (and anything in front of it) left them alone. One line per call:
//   JETAGPI result 7 error 1234 byte 5 at 0x...
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DeviceLibrary.h"

int main(int argc, char** argv) {
    std::uint8_t level = 0;
    for (int i = 1; i < argc; ++i) {
        const auto number = [&](int offset) { return std::uint8_t(i + offset < argc ? std::atoi(argv[i + offset]) : 0); };
        SetLastError(77);
        level = 99;
        int result = 0;
        const char* name = argv[i];
        if (std::strcmp(name, "init") == 0) {
            result = JETAGPIOInit();
        } else if (std::strcmp(name, "write") == 0) {
            result = JETAGPO(number(1), number(2), number(3));
            i += 3;
        } else if (std::strcmp(name, "read") == 0) {
            result = JETAGPI(number(1), number(2), &level);
            i += 2;
        } else if (std::strcmp(name, "deinit") == 0) {
            result = JETAGPIODeInit();
        } else {
            std::fprintf(stderr, "device_caller: unknown call '%s'\n", name);
            return 2;
        }
        const DWORD error = GetLastError();
        std::printf("%s result %d error %lu byte %u at %p\n", name, result, error, level, static_cast<void*>(&level));
        std::fflush(stdout);
    }
    return 0;
}
