#include "Monitor.h"

#include <windows.h>

namespace board {
namespace {

std::wstring environment(const wchar_t* name) {
    wchar_t value[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
    return length > 0 && length <= MAX_PATH ? std::wstring(value, length) : std::wstring();
}

}  // namespace

std::wstring kitDataFolder() {
    std::wstring data = environment(L"ProgramData");
    if (data.empty()) data = L"C:\\ProgramData";
    return data + L"\\KOVRA-5120 GPIO Kit";
}

std::wstring tracePath() {
    const std::wstring named = environment(L"KOVRA5120_TRACE");
    return named.empty() ? kitDataFolder() + L"\\trace.txt" : named;
}

std::wstring monitorPath(const std::wstring& tracePath) { return tracePath + L".monitor"; }

void recordCall(MonitorState& monitor, std::uint64_t milliseconds, EventKind kind, std::uint8_t group, std::uint8_t pin,
                std::uint8_t value, int result, std::uint32_t microseconds) {
    EventRing& ring = monitor.events;
    BoardEvent* event = nullptr;
    const std::optional<std::size_t> output = group == GPO ? outputIndex(pin) : std::nullopt;
    const std::optional<std::size_t> input = group == GPI ? inputIndex(pin) : std::nullopt;
    if (kind == EventKind::Write && output) {
        const bool changed = !monitor.lastWrittenState[*output] || monitor.lastWritten[*output] != value;
        monitor.lastWrittenState[*output] = 1;
        monitor.lastWritten[*output] = value;
        event = &record(ring, milliseconds, kind, pin, value, changed ? kEventChanged : 0);
    } else if (kind == EventKind::Read && input) {
        event = &recordRead(ring, milliseconds, *input, value);
    } else {
        // Opening, closing, and any pin outside the pin map: always worth showing.
        event = &record(ring, milliseconds, kind, pin, value);
    }
    event->flags |= kEventTimed;
    event->result = result;
    event->microseconds = microseconds;
}

}  // namespace board
