// Events recorded in a board's ring, and what the board's records share: the clock, the local time
// shown, the program's name, the pins' indexes.
#include "Events.h"

#include <windows.h>

#include <cstdio>

namespace board {
namespace {

template <std::size_t N>
std::optional<std::size_t> indexOf(const std::array<GpioPin, N>& table, std::uint8_t pin) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].pin == pin) return i;
    }
    return std::nullopt;
}

}  // namespace

std::uint64_t unixMilliseconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ull;
    return (ticks - kTicksFrom1601To1970) / 10000;
}

std::string localTime(std::uint64_t milliseconds) {
    ULARGE_INTEGER ticks;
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

std::wstring environmentVariable(const wchar_t* name) {
    wchar_t value[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    return length > 0 && length <= MAX_PATH ? std::wstring(value, length) : std::wstring();
}

const std::string& programName() {
    static const std::string name = [] {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        const std::string full(path, length < MAX_PATH ? length : 0);
        return full.substr(full.find_last_of("\\/") + 1);
    }();
    return name;
}

BoardEvent& record(EventRing& ring, std::uint64_t milliseconds, EventKind kind, std::uint8_t pin, std::uint8_t value,
                   std::uint8_t flags) {
    BoardEvent& event = ring.events[ring.next % kEventRingSize];
    event = makeEvent(milliseconds, kind, pin, value, flags);
    event.sequence = ring.next++;
    return event;
}

BoardEvent makeEvent(std::uint64_t milliseconds, EventKind kind, std::uint8_t pin, std::uint8_t value,
                     std::uint8_t flags) {
    BoardEvent event;
    event.timeLow = std::uint32_t(milliseconds);
    event.timeHigh = std::uint32_t(milliseconds >> 32);
    event.processId = GetCurrentProcessId();
    event.kind = kind;
    event.pin = pin;
    event.value = value;
    event.flags = flags;
    std::snprintf(event.program, sizeof event.program, "%s", programName().c_str());
    return event;
}

BoardEvent& recordRead(EventRing& ring, std::uint64_t milliseconds, std::size_t index,
                       std::optional<std::uint8_t> stored) {
    const std::uint8_t state = stored ? 1 : 2;
    const bool changed = ring.lastReadState[index] != state || (stored && ring.lastRead[index] != *stored);
    ring.lastReadState[index] = state;
    ring.lastRead[index] = stored.value_or(0);
    return record(ring, milliseconds, EventKind::Read, kInputPins[index].pin, stored.value_or(0),
                  std::uint8_t((changed ? kEventChanged : 0) | (stored ? 0 : kEventNoStore)));
}

bool shown(const BoardEvent& event, bool calls) {
    return calls || (event.flags & kEventChanged) || ((event.flags & kEventTimed) && event.result != 0);
}

std::optional<std::size_t> outputIndex(std::uint8_t pin) { return indexOf(kOutputPins, pin); }
std::optional<std::size_t> inputIndex(std::uint8_t pin) { return indexOf(kInputPins, pin); }

}  // namespace board
