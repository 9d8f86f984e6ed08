// A maker's library of the tests' own, for putting the tracer in front of results the simulated
// board never gives. From the environment: KOVRA5120_STANDIN_RESULT (what every call returns),
// KOVRA5120_STANDIN_ERROR (a last error every call sets), KOVRA5120_STANDIN_SLEEP_MS (how long
// every call takes), KOVRA5120_STANDIN_BYTE (what a read stores). It appends what it was given
// to the file KOVRA5120_STANDIN_LOG names, one line per call.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

long setting(const char* name, long otherwise) {
    char value[32];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::strtol(value, nullptr, 10) : otherwise;
}

// Leaves the last error as the caller had it, unless told to set one.
int called(const char* given, std::uint8_t* level = nullptr) {
    const DWORD callersError = GetLastError();
    const long byte = setting("KOVRA5120_STANDIN_BYTE", -1);
    if (byte >= 0 && level) *level = std::uint8_t(byte);
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("KOVRA5120_STANDIN_LOG", path, sizeof path);
    if (length > 0 && length < sizeof path) {
        if (std::FILE* log = std::fopen(path, "ab")) {
            std::fprintf(log, "%s\n", given);
            std::fclose(log);
        }
    }
    Sleep(DWORD(setting("KOVRA5120_STANDIN_SLEEP_MS", 0)));
    const long error = setting("KOVRA5120_STANDIN_ERROR", -1);
    const int result = int(setting("KOVRA5120_STANDIN_RESULT", 0));
    SetLastError(error >= 0 ? DWORD(error) : callersError);
    return result;
}

}  // namespace

extern "C" {

int JETAGPIOInit() { return called("JETAGPIOInit"); }

int JETAGPO(std::uint8_t group, std::uint8_t pin, std::uint8_t level) {
    char given[64];
    std::snprintf(given, sizeof given, "JETAGPO %u %u %u", group, pin, level);
    return called(given);
}

int JETAGPI(std::uint8_t group, std::uint8_t pin, std::uint8_t* level) {
    char given[64];
    std::snprintf(given, sizeof given, "JETAGPI %u %u %p", group, pin, static_cast<void*>(level));
    return called(given, level);
}

int JETAGPIODeInit() { return called("JETAGPIODeInit"); }

}
