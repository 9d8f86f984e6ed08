// The simulated KOVRA-5120 board: its state, the faults an input can be given, and the state
// file that lets the board outlive a process and be shared by every process on the machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "Events.h"
#include "GpioPin.h"
#include "ImageFile.h"

namespace simboard {

using namespace board;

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
    // A life: the fault begins in cycle lifeCycle (fromRead is that cycle's first read), drawn
    // from a Weibull distribution of lifeShape and lifeScale with lifeSeed. 0 = no life.
    std::uint32_t lifeCycle = 0;
    std::uint32_t lifeSeed = 0;
    std::uint32_t lifeShape[2] = {}; // the double's bits, low word first
    std::uint32_t lifeScale[2] = {}; // in cycles, likewise
};

constexpr std::uint32_t kChanceScale = 1000000000;  // chance 1 in parts per billion

// A flip-by-chance fault starting anew from `seed`: the same seed gives the same reads.
InputState flipByChance(std::uint32_t chance, std::uint32_t seed);

// The loopback test reads each input once a phase, so cycle c is reads 2c - 1 (low phase) and
// 2c (high phase) of the pin; a life of c cycles is a fault from read 2c - 1 on.
constexpr std::uint32_t kReadsPerCycle = 2;
// The longest life: its first read is the last one a pin's count reaches.
constexpr std::uint32_t kLongestLife = 0x80000000u;

// The cycle in which a board's life ends: T = ceil(scale * (-ln(1 - U))^(1 / shape)), at least 1
// and at most kLongestLife, with U in [0, 1) made from the first two outputs of std::mt19937
// seeded with `seed`, so that a seed gives the same life in every build. Shape and scale > 0.
std::uint32_t drawLife(double shape, double scale, std::uint32_t seed);

// `fault`, set to begin after a life drawn with drawLife: the same seed gives the same cycle.
InputState withLife(InputState fault, double shape, double scale, std::uint32_t seed);

// Indexed by position in the pin map: output i is wired to input i.
struct BoardState {
    std::array<std::uint8_t, kPinPairCount> outputLevels{};
    std::array<InputState, kPinPairCount> inputs{};
    std::uint8_t absent = 0;         // "no board": opening fails, reads store nothing, writes do nothing
    std::uint8_t reserved[3] = {};
};

// Drives output `index` to `level` and records the write, marked changed if the level is new.
void driveOutput(BoardState& board, EventRing& ring, std::uint64_t milliseconds, std::size_t index, std::uint8_t level);

// Counts one read of input `index` and says what it stores, or nothing.
std::optional<std::uint8_t> readInput(BoardState& board, std::size_t index);

// One line per input: "stuck low from read 3", "wired", "stuck high from cycle 40", ...
std::string describeFault(const InputState& input);
// Where the fault's start was drawn: "life shape 0.6 scale 400 seed 3", or empty.
std::string describeLife(const InputState& input);

// The state file: KOVRA5120_SIM_BOARD names it, else KOVRA5120_SimBoard.dat in the temp folder.
std::wstring boardFilePath();

// The state file opened and locked against every other user, for the life of this object.
// Every change is load, modify, store under one lock, so concurrent users never lose an update.
class BoardFile {
public:
    using Create = ImageFile::Create;
    using Access = ImageFile::Access;

    BoardFile(const std::wstring& path, Create create, Access access = Access::Change);

    FileProblem openProblem() const { return m_file.openProblem(); }
    bool writable() const { return m_file.writable(); }

    // Reads the board; on any problem `board` is left a clean board, `events` empty, and the
    // problem returned.
    FileProblem load(BoardState& board, EventRing& events) const;
    FileProblem store(const BoardState& board, const EventRing& events) const;

private:
    ImageFile m_file;
    ImageFile::Lock m_lock;
};

}  // namespace simboard
