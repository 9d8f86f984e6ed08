// The tracer's monitor file: mapping it, appending a call without a lock, and reading the
// committed slots.
#include "Monitor.h"

#include <windows.h>

#include <atomic>
#include <cstring>

#include "Environment.h"

namespace board {
namespace {

volatile LONG* word(std::uint32_t& value) { return reinterpret_cast<volatile LONG*>(&value); }
// A plain aligned read, ordered against the reads around it: a watcher's view is read-only, so
// no interlocked operation (a write) may touch it.
std::uint32_t load(const std::uint32_t& value) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const std::uint32_t read = *reinterpret_cast<const volatile std::uint32_t*>(&value);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return read;
}

bool isMonitor(const MonitorState& state) {
    return std::memcmp(state.kind.marker, kMonitorFile.marker, sizeof kMonitorFile.marker) == 0 &&
           state.kind.version == kMonitorFile.version;
}

// Marks a read or write of an index as changed or not, against the level last seen there.
bool changes(std::uint8_t& last, std::uint8_t& state, std::uint8_t value) {
    const bool changed = !state || last != value;
    last = value;
    state = 1;
    return changed;
}

}  // namespace

std::wstring tracePath() {
    const std::wstring named = environmentVariable(L"KOVRA5120_TRACE", MAX_PATH);
    return named.empty() ? kitDataFolder() + L"\\trace.txt" : named;
}

std::wstring monitorPath(const std::wstring& tracePath) { return tracePath + L".monitor"; }

MonitorFile::MonitorFile(const std::wstring& path, Access access) {
    const bool write = access == Access::Write;
    if (write && readOnlyFile(path)) return;
    m_file = openUnlinked(path, write ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, write ? OPEN_ALWAYS : OPEN_EXISTING);
    if (!m_file) return;
    LARGE_INTEGER size{};
    if (!write && (!GetFileSizeEx(m_file.get(), &size) || size.QuadPart < LONGLONG(sizeof(MonitorState)))) return;
    // A writer's mapping makes a new or shorter file the monitor's size.
    m_mapping.reset(CreateFileMappingW(m_file.get(), nullptr, write ? PAGE_READWRITE : PAGE_READONLY, 0,
                                       write ? DWORD(sizeof(MonitorState)) : 0, nullptr));
    if (!m_mapping) return;
    m_view.reset(MapViewOfFile(m_mapping.get(), write ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, sizeof(MonitorState)));
    if (!m_view) return;
    auto* mapped = static_cast<MonitorState*>(m_view.get());
    if (!isMonitor(*mapped)) {
        if (!write) return;
        // New, or of another kind: a monitor from now on. (Two first writers write the same.)
        *mapped = MonitorState{};
        mapped->kind = kMonitorFile;
    }
    m_state = mapped;
}

void recordCall(MonitorState& monitor, std::uint64_t milliseconds, EventKind kind, std::uint8_t group, std::uint8_t pin,
                std::uint8_t value, int result, std::uint32_t microseconds) {
    const std::optional<std::size_t> output = group == GPO ? outputIndex(pin) : std::nullopt;
    const std::optional<std::size_t> input = group == GPI ? inputIndex(pin) : std::nullopt;
    // Opening, closing, and any pin outside the pin map are always worth showing. Processes
    // writing at once may race on the last levels: at worst a mark of "(unchanged)" is off.
    bool changed = true;
    if (kind == EventKind::Write && output) {
        changed = changes(monitor.lastWritten[*output], monitor.lastWrittenState[*output], value);
    } else if (kind == EventKind::Read && input) {
        changed = changes(monitor.lastRead[*input], monitor.lastReadState[*input], value);
    }
    BoardEvent event = makeEvent(milliseconds, kind, pin, value, changed ? kEventChanged : 0);
    event.flags |= kEventTimed;
    event.result = result;
    event.microseconds = microseconds;
    event.sequence = kEventUncommitted;

    const std::uint32_t sequence = std::uint32_t(InterlockedIncrement(word(monitor.next))) - 1;
    BoardEvent& slot = monitor.events[sequence % kEventRingSize];
    InterlockedExchange(word(slot.sequence), LONG(kEventUncommitted));
    std::memcpy(&slot, &event, sizeof event);
    InterlockedExchange(word(slot.sequence), LONG(sequence));  // a full barrier: the slot is whole
}

EventRing snapshot(const MonitorState& monitor) {
    EventRing ring;
    ring.next = load(monitor.next);
    for (std::size_t i = 0; i < kEventRingSize; ++i) {
        const BoardEvent& slot = monitor.events[i];
        const std::uint32_t before = load(slot.sequence);
        std::memcpy(&ring.events[i], &slot, sizeof slot);
        // Taken again after the copy: a writer that came in between (in another process, which
        // the analyser cannot see) leaves it uncommitted.
        const std::uint32_t after = load(slot.sequence);
        // cppcheck-suppress knownConditionTrueFalse
        ring.events[i].sequence = after == before ? before : kEventUncommitted;
    }
    return ring;
}

}  // namespace board
