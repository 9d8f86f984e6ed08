// The simulated KOVRA-5120 board: its state, the faults an input can be given, and the state
// file that lets the board outlive a process and be shared by every process on the machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "GpioPin.h"
#include "UniqueHandle.h"

namespace simboard {

// What a read of an input stores once its fault is active.
enum class InputMode : std::uint8_t {
    Wired,      // the level last driven on the paired output (the loopback harness)
    StuckLow,   // 0
    StuckHigh,  // 1
    FixedByte,  // InputState::value, 0 to 255
    NoStore,    // the read returns without storing anything
    FlipEvery,  // every InputState::every-th read stores the opposite of the wired level
    FlipChance, // each read stores the opposite with the chance InputState::chance
};

// Only 8- and 32-bit fields, so the i386 and x86_64 builds lay the board file out alike.
struct InputState {
    InputMode mode = InputMode::Wired;
    std::uint8_t value = 0;          // the byte of FixedByte
    std::uint8_t reserved[2] = {};
    std::uint32_t fromRead = 1;      // the fault is active from this read of the pin on, 1 = first
    std::uint32_t reads = 0;         // reads of this pin since the fault was set
    std::uint32_t every = 0;         // FlipEvery: flip reads every, 2 * every, ...
    std::uint32_t chance = 0;        // FlipChance: parts per billion, 1 to 1000000000
    std::uint32_t seed = 0;          // FlipChance: the generator's seed, as given
    std::uint32_t generator[2] = {}; // FlipChance: the generator's state, low word first
};

constexpr std::uint32_t kChanceScale = 1000000000;  // chance 1 in parts per billion

// A flip-by-chance fault starting anew from `seed`: the same seed gives the same reads.
InputState flipByChance(std::uint32_t chance, std::uint32_t seed);

// Indexed by position in the pin map: output i is wired to input i.
struct BoardState {
    std::array<std::uint8_t, kPinPairCount> outputLevels{};
    std::array<InputState, kPinPairCount> inputs{};
    std::uint8_t absent = 0;         // "no board": opening fails, reads store nothing, writes do nothing
    std::uint8_t reserved[3] = {};
};

// What happened on the board, kept in the board file for `simboard watch`.
enum class EventKind : std::uint8_t { Open = 1, Close, Write, Read, Fault, Reset, Absent, Present };
constexpr std::uint8_t kEventChanged = 1;  // a watcher shows it without --calls
constexpr std::uint8_t kEventNoStore = 2;  // a read that stored nothing

struct BoardEvent {
    std::uint32_t sequence = 0;               // its place among all events of the board
    std::uint32_t timeLow = 0, timeHigh = 0;  // milliseconds since 1970 (UTC), low word first
    std::uint32_t processId = 0;
    EventKind kind = EventKind::Open;
    std::uint8_t pin = 0;                     // the pin of a write, read or fault
    std::uint8_t value = 0;                   // the level written, the byte a read stored
    std::uint8_t flags = 0;
    char program[28] = {};                    // the program's file name, cut to fit
    char detail[48] = {};                     // a fault's description
};

constexpr std::size_t kEventRingSize = 64;

// The board's recent events: every process that uses the board appends to it, under the
// file's lock; a watcher reads it and follows `next`.
struct EventRing {
    std::uint32_t next = 0;  // the sequence of the next event; the last kEventRingSize are kept
    std::array<std::uint8_t, kPinPairCount> lastRead{};       // per input: the byte its last read stored
    std::array<std::uint8_t, kPinPairCount> lastReadState{};  // 0 never read, 1 stored lastRead, 2 stored nothing
    std::array<BoardEvent, kEventRingSize> events{};
};

// Appends an event of this process at `milliseconds` (since 1970), and returns it.
BoardEvent& record(EventRing& ring, std::uint64_t milliseconds, EventKind kind, std::uint8_t pin = 0,
                   std::uint8_t value = 0, std::uint8_t flags = kEventChanged);
// Appends a read of input `index`, marked changed when it stored other than the last one did.
void recordRead(EventRing& ring, std::uint64_t milliseconds, std::size_t index, std::optional<std::uint8_t> stored);

std::uint64_t unixMilliseconds();
// The local time of day of `milliseconds` since 1970, to the millisecond: "16:02:11.482".
std::string localTime(std::uint64_t milliseconds);

// A pin by its label on the board: "GPO_06", "GPI_14".
std::string pinLabel(GpioGroup group, std::uint8_t pin);

// Drives output `index` to `level` and records the write, marked changed if the level is new.
void driveOutput(BoardState& board, EventRing& ring, std::uint64_t milliseconds, std::size_t index, std::uint8_t level);

// Position of a pin in its table of the pin map, if it is one of the board's pins.
std::optional<std::size_t> outputIndex(std::uint8_t pin);
std::optional<std::size_t> inputIndex(std::uint8_t pin);

// Counts one read of input `index` and says what it stores, or nothing.
std::optional<std::uint8_t> readInput(BoardState& board, std::size_t index);

// One line per input: "stuck low from read 3", "wired", ...
std::string describeFault(const InputState& input);

// The state file: KOVRA5120_SIM_BOARD names it, else KOVRA5120_SimBoard.dat in the temp folder.
std::wstring boardFilePath();

enum class FileProblem {
    None,
    Missing,
    Empty,
    Truncated,
    NotABoard,     // wrong size, marker or checksum
    CannotOpen,
    CannotWrite,
};
const char* describe(FileProblem problem);

// The state file opened and locked against every other user, for the life of this object.
// Every change is load, modify, store under one lock, so concurrent users never lose an update.
class BoardFile {
public:
    enum class Create { IfMissing, Never };
    // Look: read only, under a shared lock, so a watcher holds up no one but a writer, briefly.
    enum class Access { Change, Look };

    BoardFile(const std::wstring& path, Create create, Access access = Access::Change);

    FileProblem openProblem() const { return m_openProblem; }
    bool writable() const { return m_writable; }

    // Reads the board; on any problem `board` is left a clean board, `events` empty, and the
    // problem returned.
    FileProblem load(BoardState& board, EventRing& events) const;
    FileProblem store(const BoardState& board, const EventRing& events) const;

private:
    UniqueFileHandle m_file;
    FileProblem m_openProblem = FileProblem::None;
    bool m_writable = false;
};

}  // namespace simboard
