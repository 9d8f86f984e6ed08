// The simulated board's state and faults, and its state file shared by every process on the
// machine: what each device call does to the board.
#include "Board.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <random>

#include "Environment.h"

namespace simboard {
namespace {

// Version 3 added the event ring, version 4 the result and duration of an event, version 5 an
// input's life; a file of an older version is not a board.
constexpr FileKind kBoardFile{{'K', 'O', 'V', 'R', 'A', 'S', 'I', 'M'}, 5};

// The board and its event ring kept as one image, so a single load or store under the file's lock
// moves both together.
struct BoardImage {
    BoardState board;
    EventRing events;
};
// Adding or widening a field of InputState or BoardEvent fails this check, so the file layout
// cannot change size unnoticed.
static_assert(sizeof(InputState) == 56 && sizeof(BoardState) % 4 == 0 && sizeof(EventRing) % 4 == 0 &&
                  sizeof(BoardEvent) == 104,
              "whole 32-bit words, alike in the i386 and x86_64 builds");

// splitmix64: one 64-bit step per read, the state kept in the board file.
std::uint64_t nextRandom(InputState& input) {
    // The 64-bit state is rebuilt low word first and written back advanced before mixing, so each
    // read uses one step; flipByChance starts it at (0, seed).
    std::uint64_t state = (std::uint64_t{input.generator[1]} << 32) | input.generator[0];
    state += 0x9E3779B97F4A7C15ull;
    input.generator[0] = std::uint32_t(state);
    input.generator[1] = std::uint32_t(state >> 32);
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void toWords(double value, std::uint32_t (&words)[2]) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    words[0] = std::uint32_t(bits);
    words[1] = std::uint32_t(bits >> 32);
}

double fromWords(const std::uint32_t (&words)[2]) {
    return std::bit_cast<double>((std::uint64_t{words[1]} << 32) | words[0]);
}

}  // namespace

std::uint32_t drawLife(double shape, double scale, std::uint32_t seed) {
    // std::mt19937's outputs are fixed by the standard, its distributions are not: U takes 27
    // bits of the first output and 26 of the second, as the generator's authors' genrand_res53.
    std::mt19937 generator(seed);
    // Two draws of 27 and 26 bits: high * 2^26 + low is a 53-bit integer, and dividing by 2^53
    // gives U in [0, 1), never 1.
    const std::uint32_t high = generator() >> 5;
    const std::uint32_t low = generator() >> 6;
    const double u = (high * 67108864.0 + low) / 9007199254740992.0;
    // The inverse of the Weibull distribution. With shape 1, scale 400 and U = 0.5: -ln 0.5 =
    // 0.693, times 400 is 277.3, and the ceiling gives cycle 278.
    const double cycles = std::ceil(scale * std::pow(-std::log1p(-u), 1 / shape));
    // The negated test also sends a NaN result to cycle 1.
    if (!(cycles >= 1)) return 1;  // U = 0: the board fails in its first cycle
    // Infinite or oversized results clamp here, so the conversion below always fits 32 bits.
    if (!(cycles < kLongestLife)) return kLongestLife;
    return std::uint32_t(cycles);
}

InputState withLife(InputState fault, double shape, double scale, std::uint32_t seed) {
    fault.lifeCycle = drawLife(shape, scale, seed);
    fault.lifeSeed = seed;
    toWords(shape, fault.lifeShape);
    toWords(scale, fault.lifeScale);
    // The first read of the drawn cycle: lifeCycle 40 gives 39 * 2 + 1 = 79, the low-phase read of
    // cycle 40. drawLife never returns 0, so this cannot underflow.
    fault.fromRead = (fault.lifeCycle - 1) * kReadsPerCycle + 1;
    return fault;
}

InputState flipByChance(std::uint32_t chance, std::uint32_t seed) {
    InputState input;
    input.mode = InputMode::FlipChance;
    input.chance = chance;
    input.seed = seed;
    // The high word stays 0. Reusing a seed therefore replays the same draws.
    input.generator[0] = seed;
    return input;
}

void driveOutput(BoardState& board, EventRing& ring, std::uint64_t milliseconds, std::size_t index, std::uint8_t level) {
    // Compared before the overwrite, so the recorded event shows whether the pin actually moved.
    const bool changed = board.outputLevels[index] != level;
    board.outputLevels[index] = level;
    record(ring, milliseconds, EventKind::Write, kOutputPins[index].pin, level, changed ? kEventChanged : 0);
}

std::optional<std::uint8_t> readInput(BoardState& board, std::size_t index) {
    InputState& input = board.inputs[index];
    // Counted before the mode is chosen, so the first read is read 1 and fromRead 1 means faulty
    // from the start.
    ++input.reads;
    // Before fromRead, every fault reads as the wired loopback level.
    const InputMode mode = input.reads >= input.fromRead ? input.mode : InputMode::Wired;
    const std::uint8_t wired = board.outputLevels[index];
    switch (mode) {
        case InputMode::Wired: return wired;
        // The every test guards the modulo against zero, and every 0 never flips. With every 3,
        // reads 3, 6, 9 and so on flip.
        case InputMode::FlipEvery: return input.every && input.reads % input.every == 0 ? std::uint8_t(!wired) : wired;
        case InputMode::FlipChance: {
            // The top 32 bits scaled to 0 .. kChanceScale - 1; below the chance is a flip.
            const std::uint64_t draw = ((nextRandom(input) >> 32) * kChanceScale) >> 32;
            return draw < input.chance ? std::uint8_t(!wired) : wired;
        }
        case InputMode::StuckLow: return std::uint8_t{0};
        case InputMode::StuckHigh: return std::uint8_t{1};
        case InputMode::FixedByte: return input.value;
        // Falls through to nullopt, so the caller's byte keeps whatever it held.
        case InputMode::NoStore: break;
    }
    return std::nullopt;
}

std::string describeFault(const InputState& input) {
    std::string text;
    switch (input.mode) {
        case InputMode::Wired: return "wired";
        case InputMode::StuckLow: text = "stuck low"; break;
        case InputMode::StuckHigh: text = "stuck high"; break;
        case InputMode::FixedByte: text = "stores " + std::to_string(input.value); break;
        case InputMode::NoStore: text = "stores nothing"; break;
        case InputMode::FlipEvery: text = "flips every " + std::to_string(input.every) + " reads"; break;
        case InputMode::FlipChance: {
            char chance[48];
            std::snprintf(chance, sizeof chance, "flips with chance %.9g seed %lu", input.chance / double(kChanceScale),
                          static_cast<unsigned long>(input.seed));
            text = chance;
            break;
        }
    }
    // A life outranks fromRead, because withLife derives fromRead from the cycle.
    if (input.lifeCycle) {
        text += " from cycle " + std::to_string(input.lifeCycle);
    } else if (input.fromRead > 1) {
        text += " from read " + std::to_string(input.fromRead);
    }
    return text;
}

std::string describeLife(const InputState& input) {
    if (!input.lifeCycle) return {};
    char life[96];
    std::snprintf(life, sizeof life, "life shape %.15g scale %.15g seed %lu", fromWords(input.lifeShape),
                  fromWords(input.lifeScale), static_cast<unsigned long>(input.lifeSeed));
    return life;
}

std::wstring boardFilePath() {
    const std::wstring named = environmentVariable(L"KOVRA5120_SIM_BOARD", MAX_PATH);
    if (!named.empty()) return named;
    wchar_t buffer[MAX_PATH + 1];
    // GetTempPathW returns 0 on failure, or the needed size when the buffer is too small. Either
    // case falls back to the current folder, and the path it gives ends in a backslash, ready for
    // the file name.
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring folder = length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : L".\\";
    return folder + L"KOVRA5120_SimBoard.dat";
}

// m_lock takes the already-open m_file, which relies on m_file being declared first.
BoardFile::BoardFile(const std::wstring& path, Create create, Access access)
    : m_file(path, create, access), m_lock(m_file) {}

FileProblem BoardFile::load(BoardState& board, EventRing& events) const {
    BoardImage image;
    const FileProblem problem = m_file.load(kBoardFile, image);
    // Both are copied out whatever the problem, so the caller always gets a usable board.
    board = image.board;
    events = image.events;
    return problem;
}

FileProblem BoardFile::store(const BoardState& board, const EventRing& events) const {
    return m_file.store(kBoardFile, BoardImage{board, events});
}

}  // namespace simboard
