// simboard: looks at and changes the simulated board that every program on this machine shares.
// Arguments are checked in full before the board is touched; a bad one changes nothing.
#include <windows.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "Board.h"

using namespace simboard;

namespace {

// Printed only when `simboard --help` or `simboard help` is the sole argument; every argument
// error points here by ending in "(simboard --help)".
constexpr const char* kUsage =
    "usage: simboard show | reset | drive <output pin> <0|1> | board present|absent\n"
    "       simboard fault <input pin> wired|low|high|none|<byte 0-255> [from <read>]\n"
    "Output pins 6 7 10 11 are wired to input pins 12 14 16 17. A fault applies from the given\n"
    "read of its pin on (1, the first, by default); setting it starts the pin's read count anew.\n"
    "KOVRA5120_SIM_BOARD names the board file (default: KOVRA5120_SimBoard.dat in the temp folder).\n";

// Exit statuses: 2 when the arguments are wrong and the board file was never opened, 1 when the
// board file could not be read or written, 0 on success.
constexpr int kBadArguments = 2;
constexpr int kBadBoard = 1;

// Prints the message after "simboard: " on stderr and hands back `status`, so a caller can return
// fail(...) in one statement.
int fail(int status, const std::string& message) {
    std::fprintf(stderr, "simboard: %s\n", message.c_str());
    return status;
}

// Accepts only the whole of `text` as a decimal number up to `max`. from_chars refuses an empty
// string or a sign, and the end check refuses trailing characters, so "7" gives 7 while "7x", "-1"
// and "300" (max 255) give nothing. Leading zeros pass: "07" is 7.
std::optional<unsigned> parseNumber(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// Converts the path to UTF-8 for printf. Three bytes per UTF-16 unit is always enough: a single
// unit needs at most three bytes, and a surrogate pair needs four for its two units. A failed
// conversion returns 0 and leaves an empty string.
std::string narrow(const std::wstring& text) {
    std::string result(text.size() * 3, '\0');
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(),
                                         int(result.size()), nullptr, nullptr);
    result.resize(size > 0 ? size : 0);
    return result;
}

// Pads a pin to two digits as the board's labels do, so 6 gives "06"; the four-byte buffer fits
// any uint8_t, up to "255" and its terminator.
std::string twoDigits(std::uint8_t pin) {
    char text[4];
    std::snprintf(text, sizeof text, "%02u", pin);
    return text;
}

// One row per pin pair: output i beside the input it is wired to, with that input's read count and
// its fault in describeFault's words.
void show(const BoardState& board, const std::wstring& path) {
    std::printf("board file: %s\n", narrow(path).c_str());
    std::printf("board: %s\n", board.absent ? "absent" : "present");
    std::printf("output  level  input   reads  fault\n");
    for (std::size_t i = 0; i < kPinPairCount; ++i) {
        const InputState& input = board.inputs[i];
        std::printf("GPO_%s  %-5u  GPI_%s  %-5lu  %s\n", twoDigits(kOutputPins[i].pin).c_str(),
                    board.outputLevels[i], twoDigits(kInputPins[i].pin).c_str(),
                    static_cast<unsigned long>(input.reads), describeFault(input).c_str());
    }
}

// A parsed command: what it does to a board that was read without a problem.
struct Command {
    // Only the fields that go with `kind` are filled: index and level for Drive, index and fault
    // for Fault, absent for Presence.
    enum Kind { Show, Reset, Drive, Fault, Presence } kind = Show;
    std::size_t index = 0;
    std::uint8_t level = 0;
    InputState fault;
    bool absent = false;
};

// Reads the arguments into a command, or says in `error` what is wrong with them.
std::optional<Command> parse(int argc, char** argv, std::string& error) {
    // With no arguments the verb is empty, matches no branch and ends in "no command given".
    const std::string_view verb = argc > 1 ? argv[1] : "";
    const auto argument = [&](int i) { return i < argc ? std::string_view(argv[i]) : std::string_view(); };
    Command command;

    if (verb == "show" && argc == 2) {
        command.kind = Command::Show;
    } else if (verb == "reset" && argc == 2) {
        command.kind = Command::Reset;
    } else if (verb == "board" && argc == 3 && (argument(2) == "present" || argument(2) == "absent")) {
        command.kind = Command::Presence;
        command.absent = argument(2) == "absent";
    } else if (verb == "drive" && argc == 4) {
        command.kind = Command::Drive;
        // The pin is parsed up to 255 so it fits the uint8_t that outputIndex takes; a number that
        // is not one of the board's outputs gives no index. Both values are parsed before either
        // is checked, so a bad pin is reported ahead of a bad level.
        const std::optional<unsigned> pin = parseNumber(argument(2), 255);
        const std::optional<std::size_t> index = pin ? outputIndex(std::uint8_t(*pin)) : std::nullopt;
        const std::optional<unsigned> level = parseNumber(argument(3), 1);
        if (!index) {
            error = "'" + std::string(argument(2)) + "' is not an output pin (6, 7, 10 or 11)";
            return std::nullopt;
        }
        if (!level) {
            error = "'" + std::string(argument(3)) + "' is not a level (0 or 1)";
            return std::nullopt;
        }
        command.index = *index;
        command.level = std::uint8_t(*level);
    } else if (verb == "fault" && (argc == 4 || (argc == 6 && argument(4) == "from"))) {
        command.kind = Command::Fault;
        const std::optional<unsigned> pin = parseNumber(argument(2), 255);
        const std::optional<std::size_t> index = pin ? inputIndex(std::uint8_t(*pin)) : std::nullopt;
        if (!index) {
            error = "'" + std::string(argument(2)) + "' is not an input pin (12, 14, 16 or 17)";
            return std::nullopt;
        }
        command.index = *index;
        const std::string_view kind = argument(3);
        // The words are tried before the number, so any digit string becomes FixedByte; `fault 12
        // 0` stores 0 like `low` but is a FixedByte fault.
        if (kind == "wired") {
            command.fault.mode = InputMode::Wired;
        } else if (kind == "low") {
            command.fault.mode = InputMode::StuckLow;
        } else if (kind == "high") {
            command.fault.mode = InputMode::StuckHigh;
        } else if (kind == "none") {
            command.fault.mode = InputMode::NoStore;
        } else if (const std::optional<unsigned> value = parseNumber(kind, 255)) {
            command.fault.mode = InputMode::FixedByte;
            command.fault.value = std::uint8_t(*value);
        } else {
            error = "'" + std::string(kind) + "' is not a fault (wired, low, high, none or a byte 0-255)";
            return std::nullopt;
        }
        if (argc == 6) {
            // Reads count from 1, so 0 is refused; the upper bound is the largest value the 32-bit
            // fromRead can hold.
            const std::optional<unsigned> from = parseNumber(argument(5), 0xFFFFFFFFu);
            if (!from || *from == 0) {
                error = "'" + std::string(argument(5)) + "' is not a read number (1 or more)";
                return std::nullopt;
            }
            command.fault.fromRead = *from;
        }
    } else {
        error = argc > 1 ? "unknown command or wrong number of arguments: '" + std::string(verb) + "'"
                         : "no command given";
        return std::nullopt;
    }
    return command;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::string error;
    const std::optional<Command> command = parse(argc, argv, error);
    if (!command) return fail(kBadArguments, error + " (simboard --help)");

    const std::wstring path = boardFilePath();
    const auto fileError = [&](FileProblem problem) {
        return fail(kBadBoard, narrow(path) + ": " + describe(problem));
    };
    // Reset creates the file if needed and stores a clean board without loading first, so it also
    // replaces a file that load would reject as damaged.
    if (command->kind == Command::Reset) {
        const BoardFile file(path, BoardFile::Create::IfMissing);
        const FileProblem problem = file.store(BoardState{});
        return problem == FileProblem::None ? 0 : fileError(problem);
    }

    // Every other command needs an existing, readable board: with Create::Never a missing file is
    // reported as a problem here and nothing is created.
    const BoardFile file(path, BoardFile::Create::Never);
    BoardState board;
    if (const FileProblem problem = file.load(board); problem != FileProblem::None) return fileError(problem);

    switch (command->kind) {
        // Show changes nothing, so it returns without storing; the other kinds edit the loaded
        // board and store it back through the same file object.
        case Command::Show: show(board, path); return 0;
        case Command::Drive: board.outputLevels[command->index] = command->level; break;
        // The fault built by parse carries reads 0, so storing it starts the pin's read count
        // anew, and fromRead is 1 unless "from" was given.
        case Command::Fault: board.inputs[command->index] = command->fault; break;
        case Command::Presence: board.absent = command->absent; break;
        case Command::Reset: break;
    }
    const FileProblem problem = file.store(board);
    return problem == FileProblem::None ? 0 : fileError(problem);
}
