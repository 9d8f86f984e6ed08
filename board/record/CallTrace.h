// The trace: one text line per device call, appended by the simulated board and by the tracer,
// and read back by `kovra wave`, the tests and the bench. A line reads
//   1765934601118 340 JETAGPI 0 12 -> 1 = 0 in 35 us by KOVRA5120_GPIO_Console.exe
// milliseconds since 1970, process id, the call with its arguments (for a read, the byte stored,
// or "none"), then what it returned, how long it took and the program that made it. Lines of
// an older trace end after the call; they still read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "UniqueHandle.h"

namespace board {

enum class DeviceCall : std::uint8_t { Init, Write, Read, DeInit };

struct TraceLine {
    std::uint64_t milliseconds = 0;
    unsigned long processId = 0;
    DeviceCall call = DeviceCall::Init;
    unsigned group = 0, pin = 0, level = 0;  // of a write; a read has group and pin
    std::optional<std::uint8_t> stored;      // a read: the byte stored, if any
    // The outcome, where the line gives it.
    std::optional<int> result;
    std::uint32_t microseconds = 0;
    std::string program;
};

// A call being made: its line begun now (time, process, program), its duration counted from
// here until end().
class TimedCall {
public:
    explicit TimedCall(DeviceCall call);
    TraceLine& line() { return m_line; }
    // The call has returned `result`: the line, with its result and duration.
    TraceLine& end(int result);

private:
    LARGE_INTEGER m_start{};
    TraceLine m_line;
};

// The call and its arguments alone: "JETAGPO 1 6 1", "JETAGPI 0 12 -> none".
std::string callText(const TraceLine& line);
// The whole line, without its line end.
std::string formatTraceLine(const TraceLine& line);
// Reads one line (without its line end); on failure says why in `why`.
std::optional<TraceLine> parseTraceLine(std::string_view text, std::string& why);

// A trace file that lines are appended to, each in one write, so that lines of several processes
// never interleave. With a limit, a line that would take the file past it first moves the file to
// PATH.old (replacing an older one) and starts a new one: two files at most. Any number of
// processes may append to one trace at once.
class TraceFile {
public:
    enum class Links { Follow, Refuse };  // Refuse: see openUnlinked
    TraceFile(std::wstring path, std::uint64_t limit, Links links);

    // False if the line could not be written; the trace then just lacks it.
    bool append(std::string_view line);

private:
    void open();
    void rollOver(std::size_t adding);

    std::wstring m_path;
    std::uint64_t m_limit;
    Links m_links;
    UniqueFileHandle m_file;
    ULONGLONG m_nextRollOver = 0;  // no roll-over tried before this tick count
};

}  // namespace board
