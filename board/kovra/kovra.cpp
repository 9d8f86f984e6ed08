// kovra: looks at and changes the simulated board that every program on this machine shares,
// watches it or the tracer live, and turns a trace into waveforms. simboard is its old name.
// Arguments are checked in full before the board is touched; a bad one changes nothing.
#include <windows.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Board.h"
#include "Clock.h"
#include "PinLabel.h"
#include "Watch.h"
#include "Wave.h"

using namespace simboard;

namespace {

constexpr const char* kUsage =
    "usage: kovra show | reset | drive <output pin> <0|1> | board present|absent\n"
    "       kovra fault <input pin> wired|low|high|none|<byte 0-255> [from <read>]\n"
    "       kovra fault <input pin> flip every <n> | flip chance <p> seed <s> [from <read>]\n"
    "       kovra fault <input pin> <fault> life <shape> <scale> seed <s>\n"
    "       kovra wave [--bytes] <trace file> <out.vcd | out.svg>\n"
    "       kovra watch [--tracer] [--calls] [--count <n>] [--timeout <seconds>]\n"
    "Output pins 6 7 10 11 are wired to input pins 12 14 16 17. A fault applies from the given\n"
    "read of its pin on (1, the first, by default); setting it starts the pin's read count anew.\n"
    "A flip reads the opposite of the wired level: on every n-th read, or on each read with the\n"
    "chance p (0 < p <= 1) from a generator seeded with s, the same sequence each time it is set.\n"
    "A life starts the fault in cycle T of the loopback test (reads 2T - 1 and 2T of the pin),\n"
    "T = ceil(scale * (-ln(1 - U))^(1 / shape)) drawn from a Weibull distribution with a uniform U\n"
    "seeded with s (shape, scale > 0; the same seed, the same T); show tells T.\n"
    "wave turns a trace (the simulated board's or the tracer's) into a Value Change Dump or an SVG\n"
    "timing diagram; --bytes adds each input's stored byte as an 8-bit signal.\n"
    "watch prints each change on the simulated board as it happens, from every process that uses\n"
    "it, until Ctrl+C, <n> events or <seconds>; --tracer watches the calls through the tracer\n"
    "instead, with their results; --calls shows every device call, changed or not, and a call\n"
    "whose result is not 0 always shows.\n"
    "KOVRA5120_SIM_BOARD names the board file (default: KOVRA5120_SimBoard.dat in the temp folder);\n"
    "KOVRA5120_TRACE the tracer's trace (default: %ProgramData%\\KOVRA-5120 GPIO Kit\\trace.txt),\n"
    "whose monitor file for --tracer is beside it.\n";

constexpr int kBadArguments = 2;
constexpr int kBadBoard = 1;

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "kovra: %s\n", message.c_str());
    return status;
}

std::optional<unsigned> parseNumber(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// A chance P with 0 < P <= 1, as a decimal fraction ("0.05", "1", ".5"), in parts per billion.
std::optional<std::uint32_t> parseChance(std::string_view text) {
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if ((whole.empty() && fraction.empty()) || fraction.size() > 9 || whole.size() > 1) return std::nullopt;
    if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    std::uint64_t scale = kChanceScale;
    for (char c : fraction) {
        if (c < '0' || c > '9') return std::nullopt;
        scale /= 10;
        value = value * 10 + unsigned(c - '0');
    }
    value *= scale;
    if (value == 0 || value > kChanceScale) return std::nullopt;
    return std::uint32_t(value);
}

// A finite number more than 0, in decimal ("0.6", "400", "2.5e3").
std::optional<double> parsePositive(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

std::string narrow(const std::wstring& text) {
    std::string result(text.size() * 3, '\0');
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(),
                                         int(result.size()), nullptr, nullptr);
    result.resize(size > 0 ? size : 0);
    return result;
}

void show(const BoardState& board, const std::wstring& path) {
    std::printf("board file: %s\n", narrow(path).c_str());
    std::printf("board: %s\n", board.absent ? "absent" : "present");
    std::printf("output  level  input   reads  fault\n");
    for (std::size_t i = 0; i < kPinPairCount; ++i) {
        const InputState& input = board.inputs[i];
        const std::string life = describeLife(input);
        std::printf("%s  %-5u  %s  %-5lu  %s%s%s\n", pinLabel(GPO, kOutputPins[i].pin).c_str(),
                    board.outputLevels[i], pinLabel(GPI, kInputPins[i].pin).c_str(),
                    static_cast<unsigned long>(input.reads), describeFault(input).c_str(), life.empty() ? "" : ", ",
                    life.c_str());
    }
}

// A parsed command: what it does to a board that was read without a problem.
struct Command {
    enum Kind { Show, Reset, Drive, Fault, Presence } kind = Show;
    std::size_t index = 0;
    std::uint8_t level = 0;
    InputState fault;
    bool absent = false;
};

// Reads the arguments into a command, or says in `error` what is wrong with them.
std::optional<Command> parse(int argc, char** argv, std::string& error) {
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
    } else if (verb == "fault" && argc >= 4) {
        command.kind = Command::Fault;
        const std::optional<unsigned> pin = parseNumber(argument(2), 255);
        const std::optional<std::size_t> index = pin ? inputIndex(std::uint8_t(*pin)) : std::nullopt;
        if (!index) {
            error = "'" + std::string(argument(2)) + "' is not an input pin (12, 14, 16 or 17)";
            return std::nullopt;
        }
        command.index = *index;
        int next = 4;  // the argument after the fault's own words
        const std::string_view kind = argument(3);
        if (kind == "wired") {
            command.fault.mode = InputMode::Wired;
        } else if (kind == "low") {
            command.fault.mode = InputMode::StuckLow;
        } else if (kind == "high") {
            command.fault.mode = InputMode::StuckHigh;
        } else if (kind == "none") {
            command.fault.mode = InputMode::NoStore;
        } else if (kind == "flip" && argument(4) == "every") {
            const std::optional<unsigned> every = parseNumber(argument(5), 0xFFFFFFFFu);
            if (!every || *every == 0) {
                error = "'" + std::string(argument(5)) + "' is not a read count (1 or more)";
                return std::nullopt;
            }
            command.fault.mode = InputMode::FlipEvery;
            command.fault.every = *every;
            next = 6;
        } else if (kind == "flip" && argument(4) == "chance" && argument(6) == "seed") {
            const std::optional<std::uint32_t> chance = parseChance(argument(5));
            if (!chance) {
                error = "'" + std::string(argument(5)) + "' is not a chance (more than 0, at most 1)";
                return std::nullopt;
            }
            const std::optional<unsigned> seed = parseNumber(argument(7), 0xFFFFFFFFu);
            if (!seed) {
                error = "'" + std::string(argument(7)) + "' is not a seed (0 to 4294967295)";
                return std::nullopt;
            }
            command.fault = flipByChance(*chance, *seed);
            next = 8;
        } else if (kind == "flip") {
            error = "a flip is 'flip every <n>' or 'flip chance <p> seed <s>'";
            return std::nullopt;
        } else if (const std::optional<unsigned> value = parseNumber(kind, 255)) {
            command.fault.mode = InputMode::FixedByte;
            command.fault.value = std::uint8_t(*value);
        } else {
            error = "'" + std::string(kind) + "' is not a fault (wired, low, high, none, flip or a byte 0-255)";
            return std::nullopt;
        }
        if (argc == next + 2 && argument(next) == "from") {
            const std::optional<unsigned> from = parseNumber(argument(next + 1), 0xFFFFFFFFu);
            if (!from || *from == 0) {
                error = "'" + std::string(argument(next + 1)) + "' is not a read number (1 or more)";
                return std::nullopt;
            }
            command.fault.fromRead = *from;
        } else if (argc == next + 5 && argument(next) == "life" && argument(next + 3) == "seed") {
            const std::optional<double> shape = parsePositive(argument(next + 1));
            const std::optional<double> scale = parsePositive(argument(next + 2));
            const std::optional<unsigned> seed = parseNumber(argument(next + 4), 0xFFFFFFFFu);
            if (command.fault.mode == InputMode::Wired) {
                error = "a life ends in a fault: 'wired' is none";
                return std::nullopt;
            }
            if (!shape) {
                error = "'" + std::string(argument(next + 1)) + "' is not a shape (a number more than 0)";
                return std::nullopt;
            }
            if (!scale) {
                error = "'" + std::string(argument(next + 2)) + "' is not a scale (cycles, more than 0)";
                return std::nullopt;
            }
            if (!seed) {
                error = "'" + std::string(argument(next + 4)) + "' is not a seed (0 to 4294967295)";
                return std::nullopt;
            }
            command.fault = withLife(command.fault, *shape, *scale, *seed);
        } else if (argc != next) {
            error = "unknown command or wrong number of arguments: 'fault'";
            return std::nullopt;
        }
    } else {
        error = argc > 1 ? "unknown command or wrong number of arguments: '" + std::string(verb) + "'"
                         : "no command given";
        return std::nullopt;
    }
    return command;
}

// The simulated board's ring as it is now: a file that is missing or not a board has no events yet.
EventRing boardEvents() {
    const BoardFile file(boardFilePath(), BoardFile::Create::Never, BoardFile::Access::Look);
    BoardState board;
    EventRing events;
    file.load(board, events);
    return events;
}

}  // namespace

// kovra wave [--bytes] TRACE OUT: the trace as a waveform, its format chosen by OUT's extension.
int wave(int argc, char** argv) {
    const bool bytes = argc == 5 && std::strcmp(argv[2], "--bytes") == 0;
    if (argc != (bytes ? 5 : 4)) return fail(kBadArguments, "wave takes [--bytes] <trace file> <out.vcd | out.svg> (kovra --help)");
    const std::string tracePath = argv[bytes ? 3 : 2], outPath = argv[bytes ? 4 : 3];
    const std::size_t dot = outPath.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : outPath.substr(dot);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".vcd" && extension != ".svg") {
        return fail(kBadArguments, "'" + outPath + "' is neither a .vcd nor a .svg file (kovra --help)");
    }

    std::FILE* trace = std::fopen(tracePath.c_str(), "rb");
    if (!trace) return fail(kBadBoard, tracePath + ": cannot open the trace");
    std::string text;
    char buffer[4096];
    for (std::size_t size; (size = std::fread(buffer, 1, sizeof buffer, trace)) > 0;) text.append(buffer, size);
    std::fclose(trace);

    std::vector<std::string> skipped;
    const Waveform waveform = readTrace(text, bytes, skipped);
    for (const std::string& why : skipped) std::fprintf(stderr, "kovra: %s: %s, skipped\n", tracePath.c_str(), why.c_str());
    const std::string result = extension == ".vcd" ? toVcd(waveform) : toSvg(waveform);
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (!out || std::fwrite(result.data(), 1, result.size(), out) != result.size() || std::fclose(out) != 0) {
        return fail(kBadBoard, outPath + ": cannot write it");
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "wave") == 0) return wave(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "watch") == 0) return watch(argc, argv, &boardEvents);
    std::string error;
    const std::optional<Command> command = parse(argc, argv, error);
    if (!command) return fail(kBadArguments, error + " (kovra --help)");

    const std::wstring path = boardFilePath();
    const auto fileError = [&](FileProblem problem) {
        return fail(kBadBoard, narrow(path) + ": " + describe(problem));
    };
    const std::uint64_t now = unixMilliseconds();
    BoardState board;
    EventRing events;
    if (command->kind == Command::Reset) {
        // A clean board; the events of a good file go on, so a watcher sees the reset.
        const BoardFile file(path, BoardFile::Create::IfMissing);
        file.load(board, events);
        record(events, now, EventKind::Reset);
        const FileProblem problem = file.store(BoardState{}, events);
        return problem == FileProblem::None ? 0 : fileError(problem);
    }

    const BoardFile file(path, BoardFile::Create::Never);
    if (const FileProblem problem = file.load(board, events); problem != FileProblem::None) return fileError(problem);

    switch (command->kind) {
        case Command::Show: show(board, path); return 0;
        case Command::Drive: driveOutput(board, events, now, command->index, command->level); break;
        case Command::Fault: {
            board.inputs[command->index] = command->fault;
            BoardEvent& event = record(events, now, EventKind::Fault, kInputPins[command->index].pin);
            std::snprintf(event.detail, sizeof event.detail, "%s", describeFault(command->fault).c_str());
            break;
        }
        case Command::Presence:
            board.absent = command->absent;
            record(events, now, command->absent ? EventKind::Absent : EventKind::Present);
            break;
        case Command::Reset: break;
    }
    const FileProblem problem = file.store(board, events);
    return problem == FileProblem::None ? 0 : fileError(problem);
}
