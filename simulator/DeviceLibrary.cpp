// Our KOVRA5120_GPIO_SDK.dll: the board maker's four functions over the simulated board.
// Every call is appended to the trace file named by KOVRA5120_SIM_TRACE, when it is set.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <optional>

#include "Board.h"
#include "DeviceLibrary.h"
#include "SimulatorResult.h"

using namespace simboard;

namespace {

// GPIO access of this process; the board itself is shared by every process through its file.
std::atomic<bool> gpioOpen{false};

// Appends "<ms> <pid> <call>" as one write, so lines of concurrent processes never interleave.
// The time is the call's, as its event on the board gives it.
void trace(std::uint64_t milliseconds, const char* call) {
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetEnvironmentVariableW(L"KOVRA5120_SIM_TRACE", path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return;
    UniqueFileHandle file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    char line[160];
    const int size = std::snprintf(line, sizeof line, "%llu %lu %s\r\n",
                                   static_cast<unsigned long long>(milliseconds),
                                   GetCurrentProcessId(), call);
    DWORD written = 0;
    WriteFile(file.get(), line, static_cast<DWORD>(size), &written, nullptr);
}

// Loads the board under its lock, lets `change` act on it and record the call among its
// events, and stores both. A missing, damaged or unreadable file is a clean board.
template <typename Change>
SimulatorResult withBoard(BoardFile::Create create, Change change) {
    BoardFile file(boardFilePath(), create);
    BoardState board;
    EventRing events;
    file.load(board, events);  // any problem leaves a clean board
    if (board.absent) return SimulatorResult::NoBoard;
    change(board, events);
    if (file.store(board, events) != FileProblem::None) return SimulatorResult::BoardFileError;
    return SimulatorResult::Ok;
}

}  // namespace

extern "C" {

int JETAGPIOInit() {
    const std::uint64_t now = unixMilliseconds();
    // Opening makes no board file; where it cannot keep its event, it still opens.
    SimulatorResult result = withBoard(BoardFile::Create::Never, [&](BoardState&, EventRing& events) {
        record(events, now, EventKind::Open);
    });
    if (result == SimulatorResult::BoardFileError) result = SimulatorResult::Ok;
    if (result == SimulatorResult::Ok && gpioOpen.exchange(true)) result = SimulatorResult::AlreadyOpen;
    trace(now, "JETAGPIOInit");
    return int(result);
}

int JETAGPO(std::uint8_t group, std::uint8_t pin, std::uint8_t level) {
    char call[48];
    std::snprintf(call, sizeof call, "JETAGPO %u %u %u", group, pin, level);
    const std::uint64_t now = unixMilliseconds();
    SimulatorResult result = SimulatorResult::Ok;
    const std::optional<std::size_t> index = outputIndex(pin);
    if (!gpioOpen) {
        result = SimulatorResult::NotOpen;
    } else if (group != GPO || !index || level > High) {
        result = SimulatorResult::BadArgument;
    } else {
        result = withBoard(BoardFile::Create::IfMissing, [&](BoardState& board, EventRing& events) {
            driveOutput(board, events, now, *index, level);
        });
    }
    trace(now, call);
    return int(result);
}

int JETAGPI(std::uint8_t group, std::uint8_t pin, std::uint8_t* level) {
    const std::uint64_t now = unixMilliseconds();
    SimulatorResult result = SimulatorResult::Ok;
    std::optional<std::uint8_t> stored;
    const std::optional<std::size_t> index = inputIndex(pin);
    if (!gpioOpen) {
        result = SimulatorResult::NotOpen;
    } else if (group != GPI || !index || level == nullptr) {
        result = SimulatorResult::BadArgument;
    } else {
        result = withBoard(BoardFile::Create::IfMissing, [&](BoardState& board, EventRing& events) {
            stored = readInput(board, *index);  // the read count is part of the board
            recordRead(events, now, *index, stored);
        });
        // A board file that cannot be written still reads, it only forgets the count.
        if (result == SimulatorResult::BoardFileError) result = SimulatorResult::Ok;
    }
    if (stored) *level = *stored;

    char call[48];
    if (stored) {
        std::snprintf(call, sizeof call, "JETAGPI %u %u -> %u", group, pin, *stored);
    } else {
        std::snprintf(call, sizeof call, "JETAGPI %u %u -> none", group, pin);
    }
    trace(now, call);
    return int(result);
}

int JETAGPIODeInit() {
    const std::uint64_t now = unixMilliseconds();
    const SimulatorResult result = gpioOpen.exchange(false) ? SimulatorResult::Ok : SimulatorResult::NotOpen;
    if (result == SimulatorResult::Ok) {
        withBoard(BoardFile::Create::Never, [&](BoardState&, EventRing& events) { record(events, now, EventKind::Close); });
    }
    trace(now, "JETAGPIODeInit");
    return int(result);
}

}
