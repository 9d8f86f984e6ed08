/*
 * Simulates the kit's board in one file that several processes may open at once: a fixed image of
 * a marker, format version, the board's state, a ring of recent events and a checksum. A BoardFile
 * opens it read-write unless asked only to look or the file is read-only, and locks it whole, so a
 * caller loads, changes and stores the state under one lock. readInput works each input out from
 * its paired output's level through the input's mode, and recordRead and driveOutput put each read
 * and write in the ring.
 */
#include "Board.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace simboard {
namespace {

// The file: marker, format version, the state as it lies in memory, FNV-1a of the state.
constexpr char kMarker[8] = {'K', 'O', 'V', 'R', 'A', 'S', 'I', 'M'};
// Version 3 added the event ring; a file of an older version is not a board.
constexpr std::uint32_t kFormatVersion = 3;

// Written and read byte for byte as it lies in memory, so load takes only a file of exactly
// sizeof(FileImage) bytes.
struct FileImage {
    char marker[8];
    std::uint32_t version;
    BoardState board;
    EventRing events;
    std::uint32_t checksum;
};
static_assert(std::is_trivially_copyable_v<FileImage>);
// The checksum walks board and events as one run of 4-byte words from the board's start.
static_assert(sizeof(BoardState) % 4 == 0 && sizeof(EventRing) % 4 == 0 && sizeof(BoardEvent) == 96,
              "whole 32-bit words, alike in the i386 and x86_64 builds");

// FNV-1a over 32-bit words of the board and its events: every call checks and writes it.
std::uint32_t checksum(const FileImage& image) {
    // Marker, version and checksum are outside the sum; a changed version is caught by its own
    // compare.
    std::uint32_t hash = 2166136261u;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&image.board);
    for (std::size_t i = 0; i < sizeof image.board + sizeof image.events; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        hash = (hash ^ word) * 16777619u;
    }
    return hash;
}

// This program's file name, for the events it records.
const std::string& programName() {
    static const std::string name = [] {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        // Worked out once, on first call; GetModuleFileNameA returns MAX_PATH on a truncated path,
        // which gives an empty name, and "C:\kit\simboard.exe" gives "simboard.exe".
        const std::string full(path, length < MAX_PATH ? length : 0);
        return full.substr(full.find_last_of("\\/") + 1);
    }();
    return name;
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
    // The 64-bit state lies in the file as two 32-bit halves, low half first, and advances on
    // every call.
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
    // Only the generator's low half takes the seed; the seed itself is kept apart for
    // describeFault, as the generator moves on each read.
    input.generator[0] = seed;
    return input;
}

std::uint64_t unixMilliseconds() {
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ull;
    // Ticks are 100 ns from 1601; the tick count of 1970's start gives 0, and 10,000 ticks are one
    // millisecond.
    return (ticks - kTicksFrom1601To1970) / 10000;
}

std::string localTime(std::uint64_t milliseconds) {
    ULARGE_INTEGER ticks;
    ticks.QuadPart = milliseconds * 10000 + 116444736000000000ull;
    const FILETIME utc{ticks.LowPart, ticks.HighPart};
    FILETIME local;
    SYSTEMTIME time{};
    FileTimeToLocalFileTime(&utc, &local);
    FileTimeToSystemTime(&local, &time);
    char text[16];
    // Only the local time of day, "HH:MM:SS.mmm", 12 characters in a 16-byte buffer.
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    return text;
}

BoardEvent& record(EventRing& ring, std::uint64_t milliseconds, EventKind kind, std::uint8_t pin, std::uint8_t value,
                   std::uint8_t flags) {
    // Once next passes kEventRingSize the oldest slot is reused: with next equal to kEventRingSize
    // + 2, slot 2 is overwritten; sequence keeps counting, so its gaps show what was lost.
    BoardEvent& event = ring.events[ring.next % kEventRingSize];
    event = BoardEvent{};
    event.sequence = ring.next++;
    event.timeLow = std::uint32_t(milliseconds);
    event.timeHigh = std::uint32_t(milliseconds >> 32);
    event.processId = GetCurrentProcessId();
    event.kind = kind;
    event.pin = pin;
    event.value = value;
    event.flags = flags;
    std::snprintf(event.program, sizeof event.program, "%s", programName().c_str());
    return event;
}

void recordRead(EventRing& ring, std::uint64_t milliseconds, std::size_t index, std::optional<std::uint8_t> stored) {
    // 1 marks a stored value, 2 nothing stored; a change is a different state from the last
    // read's, or two stored reads of different bytes, so stored 1 then nothing is a change flagged
    // NoStore.
    const std::uint8_t state = stored ? 1 : 2;
    const bool changed = ring.lastReadState[index] != state || (stored && ring.lastRead[index] != *stored);
    ring.lastReadState[index] = state;
    ring.lastRead[index] = stored.value_or(0);
    record(ring, milliseconds, EventKind::Read, kInputPins[index].pin, stored.value_or(0),
           std::uint8_t((changed ? kEventChanged : 0) | (stored ? 0 : kEventNoStore)));
}

std::string pinLabel(GpioGroup group, std::uint8_t pin) {
    char text[16];
    std::snprintf(text, sizeof text, "%s_%02u", group == GPO ? "GPO" : "GPI", pin);
    return text;
}

void driveOutput(BoardState& board, EventRing& ring, std::uint64_t milliseconds, std::size_t index, std::uint8_t level) {
    // Compared before the store; an unchanged drive is still recorded, without kEventChanged.
    const bool changed = board.outputLevels[index] != level;
    board.outputLevels[index] = level;
    record(ring, milliseconds, EventKind::Write, kOutputPins[index].pin, level, changed ? kEventChanged : 0);
}

std::optional<std::size_t> outputIndex(std::uint8_t pin) { return indexOf(kOutputPins, pin); }
std::optional<std::size_t> inputIndex(std::uint8_t pin) { return indexOf(kInputPins, pin); }

std::optional<std::uint8_t> readInput(BoardState& board, std::size_t index) {
    InputState& input = board.inputs[index];
    ++input.reads;
    // The count goes up before the mode is chosen, and the mode holds from read number fromRead
    // on: with fromRead 3, reads 1 and 2 follow the output.
    const InputMode mode = input.reads >= input.fromRead ? input.mode : InputMode::Wired;
    const std::uint8_t wired = board.outputLevels[index];
    switch (mode) {
        case InputMode::Wired: return wired;
        // An every of 0 never flips, and the count is of all reads: with every 4, reads 4, 8 and
        // 12 invert the output.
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
    // fromRead 0 or 1 means from the first read, so nothing is added; else, say, "flips every 4
    // reads from read 10".
    if (input.fromRead > 1) text += " from read " + std::to_string(input.fromRead);
    return text;
}

std::wstring boardFilePath() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = GetEnvironmentVariableW(L"KOVRA5120_SIM_BOARD", buffer, MAX_PATH + 1);
    // 0 means unset or empty, and a length above MAX_PATH is the size the variable would need, so
    // both fall back to the temporary folder.
    if (length > 0 && length <= MAX_PATH) return std::wstring(buffer, length);
    length = GetTempPathW(MAX_PATH + 1, buffer);
    std::wstring folder = length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : L".\\";
    // GetTempPathW ends the folder with a backslash, so the name is appended as it stands.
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

BoardFile::BoardFile(const std::wstring& path, Create create, Access access) {
    const DWORD disposition = create == Create::IfMissing ? OPEN_ALWAYS : OPEN_EXISTING;
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // A read-only file stays unwritten even for a user who could write it anyway (root under
    // Wine), as it does for everyone on Windows.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // Look, or the read-only attribute, skips the read-write open, so m_writable stays false.
    const bool readOnly = access == Access::Look ||
                          (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY));
    if (!readOnly) {
        m_file.reset(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    m_writable = bool(m_file);
    // Only a read-only board or a denied write access tries again for reading, and that open never
    // creates the file.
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
    // Without LOCKFILE_FAIL_IMMEDIATELY this waits: writers hold the whole file alone, lookers
    // share it with each other.
    LockFileEx(m_file.get(), m_writable ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &whole);
    // The lock goes when the handle is closed.
}

FileProblem BoardFile::load(BoardState& board, EventRing& events) const {
    // Cleared first, so a caller that goes on after a problem works on a default board.
    board = BoardState{};
    events = EventRing{};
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
        // A short file that starts with the marker, or part of it, is truncated: three bytes "KOV"
        // give Truncated, three other bytes NotABoard.
        return std::memcmp(buffer, kMarker, std::min<std::size_t>(size, sizeof kMarker)) == 0
                   ? FileProblem::Truncated
                   : FileProblem::NotABoard;
    }
    // One byte over sizeof image is too long to be a board.
    if (size != sizeof image) return FileProblem::NotABoard;
    std::memcpy(&image, buffer, sizeof image);
    if (std::memcmp(image.marker, kMarker, sizeof kMarker) != 0 || image.version != kFormatVersion ||
        image.checksum != checksum(image)) {
        return FileProblem::NotABoard;
    }
    board = image.board;
    events = image.events;
    return FileProblem::None;
}

FileProblem BoardFile::store(const BoardState& board, const EventRing& events) const {
    if (m_openProblem != FileProblem::None) return m_openProblem;
    if (!m_writable) return FileProblem::CannotWrite;

    FileImage image{};
    std::memcpy(image.marker, kMarker, sizeof kMarker);
    image.version = kFormatVersion;
    image.board = board;
    image.events = events;
    image.checksum = checksum(image);

    DWORD written = 0;
    OVERLAPPED start{};
    // Written from offset 0 over whatever was there.
    if (!WriteFile(m_file.get(), &image, sizeof image, &written, &start) || written != sizeof image) {
        return FileProblem::CannotWrite;
    }
    LARGE_INTEGER end{};
    end.QuadPart = sizeof image;
    SetFilePointerEx(m_file.get(), end, nullptr, FILE_BEGIN);
    // Cuts a longer file back to the image, so the next load does not find it too long.
    SetEndOfFile(m_file.get());
    return FileProblem::None;
}

}  // namespace simboard
