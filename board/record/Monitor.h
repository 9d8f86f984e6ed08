// The tracer's monitor file: the ring of its recent calls, beside its trace, for `kovra watch
// --tracer`. Every process through the tracer maps it and appends without a lock, so a call
// costs no system call for it, and a process ended in the middle of a call blocks no one: a
// writer takes a slot with one atomic increment, fills it and then commits it by its sequence;
// a watcher takes only committed slots.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "Events.h"
#include "ImageFile.h"
#include "KitDataFolder.h"
#include "UniqueHandle.h"

namespace board {

// The whole file, as it is mapped. Only 8- and 32-bit fields, laid out alike by both builds.
struct MonitorState {
    FileKind kind;
    std::uint32_t next;  // the sequence of the next event; the slot of sequence s is s % kEventRingSize
    std::array<std::uint8_t, kPinPairCount> lastWritten;       // per output: the level last written
    std::array<std::uint8_t, kPinPairCount> lastWrittenState;  // 0 never written, 1 lastWritten holds it
    std::array<std::uint8_t, kPinPairCount> lastRead;          // per input: the byte last read
    std::array<std::uint8_t, kPinPairCount> lastReadState;     // 0 never read, 1 lastRead holds it
    std::array<BoardEvent, kEventRingSize> events;
};

// Version 2: the file is mapped and written without a lock.
inline constexpr FileKind kMonitorFile{{'K', 'O', 'V', 'R', 'A', 'M', 'O', 'N'}, 2};

// The tracer's trace: the file KOVRA5120_TRACE names, else trace.txt in kitDataFolder().
std::wstring tracePath();
// The monitor beside a trace: PATH.monitor.
std::wstring monitorPath(const std::wstring& tracePath);

// A monitor file mapped into this process: for the tracer to write (made where missing), or for
// a watcher to read. Links are refused as openUnlinked refuses them.
class MonitorFile {
public:
    enum class Access { Write, Read };
    MonitorFile(const std::wstring& path, Access access);

    // Null if the file could not be opened or mapped, or (read) is not a monitor yet.
    MonitorState* state() const { return m_state; }

private:
    struct ViewTraits {
        using Handle = void*;
        static Handle invalid() noexcept { return nullptr; }
        static void close(Handle view) noexcept { UnmapViewOfFile(view); }
    };

    UniqueFileHandle m_file;
    UniqueKernelHandle m_mapping;
    UniqueHandle<ViewTraits> m_view;
    MonitorState* m_state = nullptr;
};

// Records a call through the tracer, with its result and duration, marked changed as the
// simulated board marks its events: a level other than the last one written or read.
void recordCall(MonitorState& monitor, std::uint64_t milliseconds, EventKind kind, std::uint8_t group, std::uint8_t pin,
                std::uint8_t value, int result, std::uint32_t microseconds);

// The ring as it is now, for a watcher: a slot still being written has the sequence
// kEventUncommitted.
EventRing snapshot(const MonitorState& monitor);

}  // namespace board
