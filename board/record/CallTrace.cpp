// The trace: a device call timed and written as one line, a line read back into its call, and the
// trace file that rolls over at its limit.
#include "CallTrace.h"

#include <cstdio>

#include "Clock.h"
#include "Events.h"
#include "ImageFile.h"
#include "ThisProgram.h"

namespace board {
namespace {

constexpr const char* kCallNames[] = {"JETAGPIOInit", "JETAGPO", "JETAGPI", "JETAGPIODeInit"};

}  // namespace

TimedCall::TimedCall(DeviceCall call) {
    m_line.milliseconds = unixMilliseconds();
    m_line.processId = GetCurrentProcessId();
    m_line.call = call;
    m_line.program = programName();
    QueryPerformanceCounter(&m_start);
}

TraceLine& TimedCall::end(int result) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    m_line.result = result;
    m_line.microseconds = std::uint32_t((now.QuadPart - m_start.QuadPart) * 1000000 / frequency.QuadPart);
    return m_line;
}

std::string callText(const TraceLine& line) {
    char text[64];
    switch (line.call) {
        case DeviceCall::Write:
            std::snprintf(text, sizeof text, "JETAGPO %u %u %u", line.group, line.pin, line.level);
            return text;
        case DeviceCall::Read:
            if (line.stored) {
                std::snprintf(text, sizeof text, "JETAGPI %u %u -> %u", line.group, line.pin, unsigned(*line.stored));
            } else {
                std::snprintf(text, sizeof text, "JETAGPI %u %u -> none", line.group, line.pin);
            }
            return text;
        case DeviceCall::Init:
        case DeviceCall::DeInit: break;
    }
    return kCallNames[int(line.call)];
}

std::string formatTraceLine(const TraceLine& line) {
    char head[48];
    std::snprintf(head, sizeof head, "%llu %lu ", static_cast<unsigned long long>(line.milliseconds), line.processId);
    std::string text = head + callText(line);
    if (line.result) {
        char outcome[48];
        std::snprintf(outcome, sizeof outcome, " = %d in %lu us by ", *line.result,
                      static_cast<unsigned long>(line.microseconds));
        text += outcome + line.program;
    }
    return text;
}

std::optional<TraceLine> parseTraceLine(std::string_view text, std::string& why) {
    const std::string copy(text);  // sscanf wants an end
    const char* line = copy.c_str();
    TraceLine parsed;
    unsigned long long milliseconds = 0;
    char call[16] = "";
    int used = 0;
    why = "not a trace line";
    if (std::sscanf(line, "%llu %lu %15s%n", &milliseconds, &parsed.processId, call, &used) != 3) return std::nullopt;
    parsed.milliseconds = milliseconds;
    const std::string_view name = call;
    const char* rest = line + used;
    int end = 0;
    if (name == "JETAGPIOInit" || name == "JETAGPIODeInit") {
        parsed.call = name == "JETAGPIOInit" ? DeviceCall::Init : DeviceCall::DeInit;
    } else if (name == "JETAGPO") {
        parsed.call = DeviceCall::Write;
        if (std::sscanf(rest, " %u %u %u%n", &parsed.group, &parsed.pin, &parsed.level, &end) != 3) return std::nullopt;
    } else if (name == "JETAGPI") {
        parsed.call = DeviceCall::Read;
        char arrow[4] = "", stored[8] = "";
        if (std::sscanf(rest, " %u %u %3s %7s%n", &parsed.group, &parsed.pin, arrow, stored, &end) != 4 ||
            std::string_view(arrow) != "->") {
            return std::nullopt;
        }
        if (std::string_view(stored) != "none") {
            unsigned byte = 0;
            int digits = 0;
            if (std::sscanf(stored, "%u%n", &byte, &digits) != 1 || stored[digits] != '\0' || byte > 255) {
                why = "not a stored byte";
                return std::nullopt;
            }
            parsed.stored = std::uint8_t(byte);
        }
    } else {
        why = "not a device call";
        return std::nullopt;
    }
    rest += end;
    if (*rest != '\0') {
        int result = 0;
        unsigned long microseconds = 0;
        int by = 0;
        if (std::sscanf(rest, " = %d in %lu us by %n", &result, &microseconds, &by) != 2 || by == 0) return std::nullopt;
        parsed.result = result;
        parsed.microseconds = std::uint32_t(microseconds);
        parsed.program = rest + by;
    }
    return parsed;
}

TraceFile::TraceFile(std::wstring path, std::uint64_t limit, Links links)
    : m_path(std::move(path)), m_limit(limit), m_links(links) {}

// One process at a time moves the file: the others find the new one. A process ended while it
// holds the mutex abandons it, which frees it. One that cannot have it in time (anyone may hold a
// mutex of that name) writes on and tries again a minute later, so no call waits on it twice.
void TraceFile::rollOver(std::size_t adding) {
    if (GetTickCount64() < m_nextRollOver) return;
    UniqueKernelHandle mutex(CreateMutexW(nullptr, FALSE, L"Local\\KOVRA-5120 GPIO Kit trace roll-over"));
    const DWORD waited = mutex ? WaitForSingleObject(mutex.get(), 1000) : WAIT_FAILED;
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        m_nextRollOver = GetTickCount64() + 60000;
        return;
    }
    // Another process may have moved the file already: then this handle names the .old file,
    // and the path a new one.
    m_file.reset();
    open();
    LARGE_INTEGER size{};
    if (m_file && GetFileSizeEx(m_file.get(), &size) && size.QuadPart > 0 &&
        std::uint64_t(size.QuadPart) + adding > m_limit) {
        m_file.reset();
        MoveFileExW(m_path.c_str(), (m_path + L".old").c_str(), MOVEFILE_REPLACE_EXISTING);
        open();
    }
    ReleaseMutex(mutex.get());
}

void TraceFile::open() {
    if (readOnlyFile(m_path)) return;
    // FILE_SHARE_DELETE: any process may move the file to .old while others hold it open.
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (m_links == Links::Refuse) {
        m_file = openUnlinked(m_path, FILE_APPEND_DATA, share, OPEN_ALWAYS);
    } else {
        m_file.reset(CreateFileW(m_path.c_str(), FILE_APPEND_DATA, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
    }
}

bool TraceFile::append(std::string_view line) {
    if (!m_file) open();
    if (!m_file) return false;
    LARGE_INTEGER size{};
    if (m_limit && GetFileSizeEx(m_file.get(), &size) && std::uint64_t(size.QuadPart) + line.size() > m_limit) {
        rollOver(line.size());
        if (!m_file) return false;
    }
    DWORD written = 0;
    return WriteFile(m_file.get(), line.data(), DWORD(line.size()), &written, nullptr) && written == line.size();
}

}  // namespace board
