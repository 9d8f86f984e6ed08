// The tracer's monitor file: the ring of its recent calls, beside its trace, for `kovra watch
// --tracer`. It holds no board, only what the calls through the tracer did.
#pragma once

#include <array>
#include <string>

#include "Events.h"
#include "ImageFile.h"

namespace board {

struct MonitorState {
    std::array<std::uint8_t, kPinPairCount> lastWritten{};       // per output: the level last written
    std::array<std::uint8_t, kPinPairCount> lastWrittenState{};  // 0 never written, 1 lastWritten holds it
    EventRing events;
};

inline constexpr FileKind kMonitorFile{{'K', 'O', 'V', 'R', 'A', 'M', 'O', 'N'}, 1};

// The tracer's trace: the file KOVRA5120_TRACE names, else trace.txt in kitDataFolder().
std::wstring tracePath();
// %ProgramData%\KOVRA-5120 GPIO Kit
std::wstring kitDataFolder();
// The monitor beside a trace: PATH.monitor.
std::wstring monitorPath(const std::wstring& tracePath);

// Records a call through the tracer, with its result and duration, marked changed as the
// simulated board marks its events: a level other than the last one written or read.
void recordCall(MonitorState& monitor, std::uint64_t milliseconds, EventKind kind, std::uint8_t group, std::uint8_t pin,
                std::uint8_t value, int result, std::uint32_t microseconds);

}  // namespace board
