#include "Board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace simboard {
namespace {

// The file: marker, format version, the state as it lies in memory, FNV-1a of the state.
constexpr char kMarker[8] = {'K', 'O', 'V', 'R', 'A', 'S', 'I', 'M'};
constexpr std::uint32_t kFormatVersion = 2;

struct FileImage {
    char marker[8];
    std::uint32_t version;
    BoardState board;
    std::uint32_t checksum;
};
static_assert(std::is_trivially_copyable_v<FileImage>);

std::uint32_t checksum(const BoardState& board) {
    std::uint32_t hash = 2166136261u;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&board);
    for (std::size_t i = 0; i < sizeof board; ++i) {
        hash = (hash ^ bytes[i]) * 16777619u;
    }
    return hash;
}

template <std::size_t N>
std::optional<std::size_t> indexOf(const std::array<GpioPin, N>& table, std::uint8_t pin) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].pin == pin) return i;
    }
    return std::nullopt;
}

// splitmix64: one 64-bit step per read, the state kept in the board file.
std::uint64_t nextRandom(InputState& input) {
    std::uint64_t state = (std::uint64_t{input.generator[1]} << 32) | input.generator[0];
    state += 0x9E3779B97F4A7C15ull;
    input.generator[0] = std::uint32_t(state);
    input.generator[1] = std::uint32_t(state >> 32);
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

InputState flipByChance(std::uint32_t chance, std::uint32_t seed) {
    InputState input;
    input.mode = InputMode::FlipChance;
    input.chance = chance;
    input.seed = seed;
    input.generator[0] = seed;
    return input;
}

std::optional<std::size_t> outputIndex(std::uint8_t pin) { return indexOf(kOutputPins, pin); }
std::optional<std::size_t> inputIndex(std::uint8_t pin) { return indexOf(kInputPins, pin); }

std::optional<std::uint8_t> readInput(BoardState& board, std::size_t index) {
    InputState& input = board.inputs[index];
    ++input.reads;
    const InputMode mode = input.reads >= input.fromRead ? input.mode : InputMode::Wired;
    const std::uint8_t wired = board.outputLevels[index];
    switch (mode) {
        case InputMode::Wired: return wired;
        case InputMode::FlipEvery: return input.every && input.reads % input.every == 0 ? std::uint8_t(!wired) : wired;
        case InputMode::FlipChance: {
            // The top 32 bits scaled to 0 .. kChanceScale - 1; below the chance is a flip.
            const std::uint64_t draw = ((nextRandom(input) >> 32) * kChanceScale) >> 32;
            return draw < input.chance ? std::uint8_t(!wired) : wired;
        }
        case InputMode::StuckLow: return std::uint8_t{0};
        case InputMode::StuckHigh: return std::uint8_t{1};
        case InputMode::FixedByte: return input.value;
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
    if (input.fromRead > 1) text += " from read " + std::to_string(input.fromRead);
    return text;
}

std::wstring boardFilePath() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = GetEnvironmentVariableW(L"KOVRA5120_SIM_BOARD", buffer, MAX_PATH + 1);
    if (length > 0 && length <= MAX_PATH) return std::wstring(buffer, length);
    length = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring folder = length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : L".\\";
    return folder + L"KOVRA5120_SimBoard.dat";
}

const char* describe(FileProblem problem) {
    switch (problem) {
        case FileProblem::None: return "ok";
        case FileProblem::Missing: return "no board file (run 'simboard reset' to make one)";
        case FileProblem::Empty: return "board file is empty";
        case FileProblem::Truncated: return "board file is truncated";
        case FileProblem::NotABoard: return "not a simulated board file (bad size, marker or checksum)";
        case FileProblem::CannotOpen: return "cannot open board file";
        case FileProblem::CannotWrite: return "cannot write board file";
    }
    return "unknown problem";
}

BoardFile::BoardFile(const std::wstring& path, Create create) {
    const DWORD disposition = create == Create::IfMissing ? OPEN_ALWAYS : OPEN_EXISTING;
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // A read-only file stays unwritten even for a user who could write it anyway (root under
    // Wine), as it does for everyone on Windows.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (!readOnly) {
        m_file.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    m_writable = bool(m_file);
    if (!m_file && (readOnly || GetLastError() == ERROR_ACCESS_DENIED)) {
        // A read-only board can still be looked at.
        m_file.reset(CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!m_file) {
        const DWORD error = GetLastError();
        m_openProblem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                            ? FileProblem::Missing
                            : FileProblem::CannotOpen;
        return;
    }
    OVERLAPPED whole{};
    LockFileEx(m_file.get(), m_writable ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &whole);
    // The lock goes when the handle is closed.
}

FileProblem BoardFile::load(BoardState& board) const {
    board = BoardState{};
    if (m_openProblem != FileProblem::None) return m_openProblem;

    FileImage image;
    DWORD size = 0;
    OVERLAPPED start{};
    // One byte more than a board file, to tell a longer file from a board.
    char buffer[sizeof image + 1];
    if (!ReadFile(m_file.get(), buffer, sizeof buffer, &size, &start)) {
        // Reading from offset 0 of an empty file reports the end of the file.
        if (GetLastError() != ERROR_HANDLE_EOF) return FileProblem::CannotOpen;
        size = 0;
    }
    if (size == 0) return FileProblem::Empty;
    if (size < sizeof image) {
        return std::memcmp(buffer, kMarker, std::min<std::size_t>(size, sizeof kMarker)) == 0
                   ? FileProblem::Truncated
                   : FileProblem::NotABoard;
    }
    if (size != sizeof image) return FileProblem::NotABoard;
    std::memcpy(&image, buffer, sizeof image);
    if (std::memcmp(image.marker, kMarker, sizeof kMarker) != 0 || image.version != kFormatVersion ||
        image.checksum != checksum(image.board)) {
        return FileProblem::NotABoard;
    }
    board = image.board;
    return FileProblem::None;
}

FileProblem BoardFile::store(const BoardState& board) const {
    if (m_openProblem != FileProblem::None) return m_openProblem;
    if (!m_writable) return FileProblem::CannotWrite;

    FileImage image{};
    std::memcpy(image.marker, kMarker, sizeof kMarker);
    image.version = kFormatVersion;
    image.board = board;
    image.checksum = checksum(board);

    DWORD written = 0;
    OVERLAPPED start{};
    if (!WriteFile(m_file.get(), &image, sizeof image, &written, &start) || written != sizeof image) {
        return FileProblem::CannotWrite;
    }
    LARGE_INTEGER end{};
    end.QuadPart = sizeof image;
    SetFilePointerEx(m_file.get(), end, nullptr, FILE_BEGIN);
    SetEndOfFile(m_file.get());
    return FileProblem::None;
}

}  // namespace simboard
