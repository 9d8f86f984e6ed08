// Reading the environment: a variable's value whatever its length, in one call where it fits
// the first buffer.
#include "Environment.h"

#include <windows.h>

std::wstring environmentVariable(const wchar_t* name, std::size_t longest) {
    std::wstring value(MAX_PATH + 1, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
    if (length >= value.size()) {
        // Too long for the buffer: the length it needs, its terminator included.
        value.resize(length);
        length = GetEnvironmentVariableW(name, value.data(), length);
        if (length >= value.size()) length = 0;  // it changed in between: taken as none
    }
    value.resize(length);
    return value.size() <= longest ? value : std::wstring();
}

std::optional<std::wstring> databaseFromEnvironment() {
    std::wstring value = environmentVariable(kDatabaseVariable);
    if (value.empty()) return std::nullopt;
    return value;
}
