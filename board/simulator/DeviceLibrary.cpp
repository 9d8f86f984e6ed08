// Our KOVRA5120_GPIO_SDK.dll: the board maker's four functions over the simulated board.
// Every call is appended to the trace file named by KOVRA5120_SIM_TRACE, when it is set.
#include <windows.h>

#include <atomic>
#include <optional>

#include "Board.h"
#include "CallTrace.h"
#include "DeviceLibrary.h"
#include "Environment.h"
#include "SimulatorResult.h"

using namespace simboard;

namespace {

// GPIO access of this process; the board itself is shared by every process through its file.
std::atomic<bool> gpioOpen{false};

// A call as the trace shows it, appended when it returns to the trace file that
// KOVRA5120_SIM_TRACE names, if it is set.
class TracedCall : public TimedCall {
public:
    using TimedCall::TimedCall;
    std::uint64_t milliseconds() { return line().milliseconds; }

    int finish(SimulatorResult result) {
        const TraceLine& traced = end(int(result));
        const std::wstring path = environmentVariable(L"KOVRA5120_SIM_TRACE", MAX_PATH);
        if (!path.empty()) TraceFile(path, 0, TraceFile::Links::Follow).append(formatTraceLine(traced) + "\r\n");
        return int(result);
    }
};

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
    TracedCall traced(DeviceCall::Init);
    // Opening makes no board file; where it cannot keep its event, it still opens.
    SimulatorResult result = withBoard(BoardFile::Create::Never, [&](BoardState&, EventRing& events) {
        record(events, traced.milliseconds(), EventKind::Open);
    });
    if (result == SimulatorResult::BoardFileError) result = SimulatorResult::Ok;
    if (result == SimulatorResult::Ok && gpioOpen.exchange(true)) result = SimulatorResult::AlreadyOpen;
    return traced.finish(result);
}

int JETAGPO(std::uint8_t group, std::uint8_t pin, std::uint8_t level) {
    TracedCall traced(DeviceCall::Write);
    traced.line().group = group;
    traced.line().pin = pin;
    traced.line().level = level;
    SimulatorResult result = SimulatorResult::Ok;
    const std::optional<std::size_t> index = outputIndex(pin);
    if (!gpioOpen) {
        result = SimulatorResult::NotOpen;
    } else if (group != GPO || !index || level > High) {
        result = SimulatorResult::BadArgument;
    } else {
        result = withBoard(BoardFile::Create::IfMissing, [&](BoardState& board, EventRing& events) {
            driveOutput(board, events, traced.milliseconds(), *index, level);
        });
    }
    return traced.finish(result);
}

int JETAGPI(std::uint8_t group, std::uint8_t pin, std::uint8_t* level) {
    TracedCall traced(DeviceCall::Read);
    traced.line().group = group;
    traced.line().pin = pin;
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
            recordRead(events, traced.milliseconds(), *index, stored);
        });
        // A board file that cannot be written still reads, it only forgets the count.
        if (result == SimulatorResult::BoardFileError) result = SimulatorResult::Ok;
    }
    if (stored) *level = *stored;
    traced.line().stored = stored;
    return traced.finish(result);
}

int JETAGPIODeInit() {
    TracedCall traced(DeviceCall::DeInit);
    const SimulatorResult result = gpioOpen.exchange(false) ? SimulatorResult::Ok : SimulatorResult::NotOpen;
    if (result == SimulatorResult::Ok) {
        withBoard(BoardFile::Create::Never, [&](BoardState&, EventRing& events) {
            record(events, traced.milliseconds(), EventKind::Close);
        });
    }
    return traced.finish(result);
}

}
