// The system's precise clock as milliseconds since 1970, and back to a local time of day.
#include "Clock.h"

#include <windows.h>

#include <cstdio>

namespace board {

// FILETIME counts 100-nanosecond ticks since 1601 (UTC). Removing the ticks from 1601 to 1970 and
// dividing by 10000 ticks per millisecond gives milliseconds since 1970.
std::uint64_t unixMilliseconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ull;
    return (ticks - kTicksFrom1601To1970) / 10000;
}

std::string localTime(std::uint64_t milliseconds) {
    ULARGE_INTEGER ticks;
    // This reverses unixMilliseconds: 1 ms becomes 10000 ticks, plus the same 1601-to-1970 offset,
    // before the conversion to local time.
    ticks.QuadPart = milliseconds * 10000 + 116444736000000000ull;
    const FILETIME utc{ticks.LowPart, ticks.HighPart};
    FILETIME local;
    SYSTEMTIME time{};
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &time);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    return text;
}

}  // namespace board
