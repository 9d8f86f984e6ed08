// The tracer: a KOVRA5120_GPIO_SDK.dll of ours that a program binds in place of the maker's. It
// passes every call on to the maker's library (KOVRA5120_GPIO_SDK.maker.dll, bound by the
// loader as our import) and records it in the trace and in the monitor that `kovra watch
// --tracer` reads. The caller sees exactly what the maker's library did: the same arguments, its
// pointer, its result and its last error. Recording costs the record, never the call.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "CallTrace.h"
#include "DeviceLibrary.h"
#include "KitDataFolder.h"
#include "Monitor.h"

extern "C" {
int maker_JETAGPIOInit();
int maker_JETAGPO(std::uint8_t group, std::uint8_t pin, std::uint8_t level);
int maker_JETAGPI(std::uint8_t group, std::uint8_t pin, std::uint8_t* level);
int maker_JETAGPIODeInit();
}

using namespace board;

namespace {

// A week of the panel's four reads a second fits in two files of this size.
constexpr std::uint64_t kTraceLimit = 16ull << 20;

std::wstring folderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : path.substr(0, slash);
}

// This process's trace and monitor, opened at the first call and kept open.
class Recorder {
public:
    Recorder()
        : m_tracePath(tracePath()),
          m_folder(prepareFolder(m_tracePath)),
          m_trace(m_tracePath, kTraceLimit, TraceFile::Links::Refuse) {
        if (m_folder) m_monitor.emplace(monitorPath(m_tracePath), MonitorFile::Access::Write);
    }

    // A line of the trace is one write of its own, and the monitor takes no lock: a call costs
    // one system call for its record. The lock keeps this process's threads in order.
    void record(const TraceLine& line, EventKind kind, std::uint8_t value) {
        AcquireSRWLockExclusive(&m_lock);
        if (m_folder) {
            m_trace.append(formatTraceLine(line) + "\r\n");
            if (MonitorState* monitor = m_monitor ? m_monitor->state() : nullptr) {
                recordCall(*monitor, line.milliseconds, kind, std::uint8_t(line.group), std::uint8_t(line.pin), value,
                           *line.result, line.microseconds);
            }
        }
        ReleaseSRWLockExclusive(&m_lock);
    }

private:
    static UniqueFileHandle prepareFolder(const std::wstring& trace) {
        const std::wstring folder = folderOf(trace);
        if (folder == kitDataFolder()) createKitFolder(folder);
        return openUnlinkedFolder(folder);
    }

    SRWLOCK m_lock = SRWLOCK_INIT;
    std::wstring m_tracePath;
    UniqueFileHandle m_folder;  // held open, so the folder cannot become a link while we write in it
    TraceFile m_trace;
    std::optional<MonitorFile> m_monitor;
};

Recorder& recorder() {
    static Recorder instance;
    return instance;
}

// One call through the tracer: its time and start, then the maker's call, then the record.
class Call {
public:
    // Leaves the thread's last error as the caller had it, for the maker's call to see.
    explicit Call(DeviceCall call) : m_error(GetLastError()), m_recorder(recorder()), m_timed(call) {
        SetLastError(m_error);
    }
    TraceLine& line() { return m_timed.line(); }

    // Records the maker's result and gives it back, with the thread's last error as the maker's
    // call left it.
    int finish(int result, EventKind kind, std::uint8_t value = 0) {
        const DWORD error = GetLastError();
        m_recorder.record(m_timed.end(result), kind, value);
        SetLastError(error);
        return result;
    }

private:
    DWORD m_error;
    Recorder& m_recorder;
    TimedCall m_timed;
};

}  // namespace

extern "C" {

int JETAGPIOInit() {
    Call call(DeviceCall::Init);
    return call.finish(maker_JETAGPIOInit(), EventKind::Open);
}

int JETAGPO(std::uint8_t group, std::uint8_t pin, std::uint8_t level) {
    Call call(DeviceCall::Write);
    call.line().group = group;
    call.line().pin = pin;
    call.line().level = level;
    return call.finish(maker_JETAGPO(group, pin, level), EventKind::Write, level);
}

int JETAGPI(std::uint8_t group, std::uint8_t pin, std::uint8_t* level) {
    Call call(DeviceCall::Read);
    call.line().group = group;
    call.line().pin = pin;
    const int result = maker_JETAGPI(group, pin, level);
    // The byte the caller's variable holds now, whatever the maker's library did with it.
    if (level) call.line().stored = *level;
    return call.finish(result, EventKind::Read, level ? *level : 0);
}

int JETAGPIODeInit() {
    Call call(DeviceCall::DeInit);
    return call.finish(maker_JETAGPIODeInit(), EventKind::Close);
}

}
