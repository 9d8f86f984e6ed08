// kovra: looks at and changes the simulated board that every program on this machine shares,
// watches it or the tracer live, and turns a trace into waveforms. simboard is its old name.
// Arguments are checked in full before the board is touched; a bad one changes nothing. Each
// command is a row of kCommands (its usage and what runs it); watch's and wave's options are
// rows of their own tables, read by the kit's command-line layer.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Board.h"
#include "Clock.h"
#include "CommandLine.h"
#include "PinLabel.h"
#include "Watch.h"
#include "Wave.h"

using namespace simboard;

namespace {

// What --help says after the commands' usage lines.
constexpr const char* kHelp =
    "Output pins 6 7 10 11 are wired to input pins 12 14 16 17. A fault applies from the given\n"
    "read of its pin on (1, the first, by default); setting it starts the pin's read count anew.\n"
    "A flip reads the opposite of the wired level: on every n-th read, or on each read with the\n"
    "chance p (0 < p <= 1) from a generator seeded with s, the same sequence each time it is set.\n"
    "A life starts the fault in cycle T of the loopback test (reads 2T - 1 and 2T of the pin),\n"
    "T = ceil(scale * (-ln(1 - U))^(1 / shape)) drawn from a Weibull distribution with a uniform U\n"
    "seeded with s (shape, scale > 0; the same seed, the same T); show tells T.\n"
    "wave turns a trace (the simulated board's or the tracer's) into a Value Change Dump or an SVG\n"
    "timing diagram. watch prints each change on the simulated board as it happens, from every\n"
    "process that uses it, until Ctrl+C, <n> events or <seconds>.\n"
    "KOVRA5120_SIM_BOARD names the board file (default: KOVRA5120_SimBoard.dat in the temp folder);\n"
    "KOVRA5120_TRACE the tracer's trace (default: %ProgramData%\\KOVRA-5120 GPIO Kit\\trace.txt),\n"
    "whose monitor file for --tracer is beside it.\n";

// Exit status for a bad argument; these checks run before any file is opened.
constexpr int kBadArguments = 2;
// Exit status for a board, trace or output file that cannot be read or written.
constexpr int kBadBoard = 1;

// Prints "kovra: " and the message to standard error and hands back `status`, so a caller can
// `return fail(...)`.
int fail(int status, const std::string& message) {
    std::fprintf(stderr, "kovra: %s\n", message.c_str());
    return status;
}

// The whole text must be decimal digits within 0 to max. An empty string, a sign, a space,
// trailing text ("12x") and a value past unsigned's range all give nullopt.
std::optional<unsigned> parseNumber(std::string_view text, unsigned max) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

// A word as an error shows it: 'word'. (Built by appending: GCC 12 warns of an overlap that
// is none in "'" + std::string(word).)
std::string quoted(std::string_view word) {
    std::string text(1, '\'');
    text.append(word).push_back('\'');
    return text;
}

// A whole number of 1 or more, for watch's --count and --timeout.
cli::Problem positive(const std::wstring& text, unsigned long& into) {
    // The upper bound is the full 32-bit range, and 0 is refused separately. On a problem `into`
    // is left as it was.
    const std::optional<unsigned> value = parseNumber(cli::narrow(text), 0xFFFFFFFFu);
    if (!value || *value == 0) return cli::takes("a whole number of 1 or more", text);
    into = *value;
    return std::nullopt;
}

// A chance P with 0 < P <= 1, as a decimal fraction ("0.05", "1", ".5"), in parts per billion.
std::optional<std::uint32_t> parseChance(std::string_view text) {
    // The text is split at its first '.'. A second '.' lands in the fraction and fails the digit
    // check below.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Rejects "" and ".", more than nine fraction digits, and a whole part longer than one digit.
    if ((whole.empty() && fraction.empty()) || fraction.size() > 9 || whole.size() > 1) return std::nullopt;
    // A trailing point with no digits after it ("1.") is refused.
    if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : whole) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    // The digits build one integer while scale drops by ten for each fraction digit. For "0.05",
    // value ends as 5 and scale as kChanceScale / 100, giving 5 × kChanceScale / 100.
    std::uint64_t scale = kChanceScale;
    for (char c : fraction) {
        if (c < '0' || c > '9') return std::nullopt;
        scale /= 10;
        value = value * 10 + unsigned(c - '0');
    }
    value *= scale;
    // This bars zero ("0.000") and anything above one. For example, "1.5" gives 15 × kChanceScale
    // / 10 and "2" gives 2 × kChanceScale.
    if (value == 0 || value > kChanceScale) return std::nullopt;
    return std::uint32_t(value);
}

// A finite number more than 0, in decimal ("0.6", "400", "2.5e3").
std::optional<double> parsePositive(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts "inf" and "nan", so isfinite refuses them. Zero, negatives, a leading '+'
    // and trailing text are refused as well.
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) {
        return std::nullopt;
    }
    return value;
}

// One row per pin pair i, from the output's label and level to the paired input's label, read
// count and fault. A life, when describeLife gives one, follows after ", ". A reader can find an
// output's level as the number after its label.
void show(const BoardState& board, const std::wstring& path) {
    std::printf("board file: %s\n", cli::narrow(path).c_str());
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
    // The default kind is Show.
    enum Kind { Show, Reset, Drive, Fault, Presence } kind = Show;
    // For Drive, the place in kOutputPins; for Fault, the place in kInputPins.
    std::size_t index = 0;
    // Used only by Drive: 0 or 1.
    std::uint8_t level = 0;
    // For Fault, the whole input state that replaces the pin's own; fields the parse leaves unset
    // keep InputState's defaults.
    InputState fault;
    // For Presence: true for "absent".
    bool absent = false;
};

// Reads the words (the command's first, all as UTF-8) into a command, or says in `error` what is
// wrong with them.
std::optional<Command> parse(const std::vector<std::string>& words, std::string& error) {
    // argument(i) is words[i - 1] and is empty past the end, so argument(1) is the verb. For
    // "fault 12 low from 3", argc is 6 and argument(5) is "3".
    const int argc = int(words.size()) + 1;  // counted as the program's own arguments are
    const std::string_view verb = words.empty() ? std::string_view() : std::string_view(words[0]);
    const auto argument = [&](int i) { return i < argc ? std::string_view(words[std::size_t(i - 1)]) : std::string_view(); };
    Command command;

    // A verb with extra or missing words fails its argc test and reaches the final else.
    if (verb == "show" && argc == 2) {
        command.kind = Command::Show;
    } else if (verb == "reset" && argc == 2) {
        command.kind = Command::Reset;
    } else if (verb == "board" && argc == 3 && (argument(2) == "present" || argument(2) == "absent")) {
        command.kind = Command::Presence;
        command.absent = argument(2) == "absent";
    } else if (verb == "drive" && argc == 4) {
        command.kind = Command::Drive;
        // Pins are parsed up to 255 so they fit a byte; outputIndex then decides whether the pin
        // is an output. The pin is checked before the level, so a bad pin is the one reported.
        const std::optional<unsigned> pin = parseNumber(argument(2), 255);
        const std::optional<std::size_t> index = pin ? outputIndex(std::uint8_t(*pin)) : std::nullopt;
        const std::optional<unsigned> level = parseNumber(argument(3), 1);
        if (!index) {
            error = quoted(argument(2)) + " is not an output pin (6, 7, 10 or 11)";
            return std::nullopt;
        }
        if (!level) {
            error = quoted(argument(3)) + " is not a level (0 or 1)";
            return std::nullopt;
        }
        command.index = *index;
        command.level = std::uint8_t(*level);
    } else if (verb == "fault" && argc >= 4) {
        command.kind = Command::Fault;
        const std::optional<unsigned> pin = parseNumber(argument(2), 255);
        const std::optional<std::size_t> index = pin ? inputIndex(std::uint8_t(*pin)) : std::nullopt;
        if (!index) {
            error = quoted(argument(2)) + " is not an input pin (12, 14, 16 or 17)";
            return std::nullopt;
        }
        command.index = *index;
        // The tail's place depends on the fault's length. It is 4 after a one-word kind, 6 after
        // "flip every n" and 8 after "flip chance p seed s". For "fault 12 flip every 3 from 5",
        // argc is 8 and next is 6.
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
                error = quoted(argument(5)) + " is not a read count (1 or more)";
                return std::nullopt;
            }
            command.fault.mode = InputMode::FlipEvery;
            command.fault.every = *every;
            next = 6;
        } else if (kind == "flip" && argument(4) == "chance" && argument(6) == "seed") {
            const std::optional<std::uint32_t> chance = parseChance(argument(5));
            if (!chance) {
                error = quoted(argument(5)) + " is not a chance (more than 0, at most 1)";
                return std::nullopt;
            }
            const std::optional<unsigned> seed = parseNumber(argument(7), 0xFFFFFFFFu);
            if (!seed) {
                error = quoted(argument(7)) + " is not a seed (0 to 4294967295)";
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
            error = quoted(kind) + " is not a fault (wired, low, high, none, flip or a byte 0-255)";
            return std::nullopt;
        }
        // "from r" needs exactly two more words and r of 1 or more.
        if (argc == next + 2 && argument(next) == "from") {
            const std::optional<unsigned> from = parseNumber(argument(next + 1), 0xFFFFFFFFu);
            if (!from || *from == 0) {
                error = quoted(argument(next + 1)) + " is not a read number (1 or more)";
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
                error = quoted(argument(next + 1)) + " is not a shape (a number more than 0)";
                return std::nullopt;
            }
            if (!scale) {
                error = quoted(argument(next + 2)) + " is not a scale (cycles, more than 0)";
                return std::nullopt;
            }
            if (!seed) {
                error = quoted(argument(next + 4)) + " is not a seed (0 to 4294967295)";
                return std::nullopt;
            }
            command.fault = withLife(command.fault, *shape, *scale, *seed);
        } else if (argc != next) {
            error = "unknown command or wrong number of arguments: 'fault'";
            return std::nullopt;
        }
    } else {
        // argc is 1 only when there were no words at all.
        error = argc > 1 ? "unknown command or wrong number of arguments: '" + std::string(verb) + "'"
                         : "no command given";
        return std::nullopt;
    }
    return command;
}

// The simulated board's ring as it is now: a file that is missing or not a board has no events yet.
EventRing boardEvents() {
    // Opened only to look, and never created; load's problem is ignored, so watch can start before
    // the file exists. watchCommand hands this function to watch.
    const BoardFile file(boardFilePath(), BoardFile::Create::Never, BoardFile::Access::Look);
    BoardState board;
    EventRing events;
    file.load(board, events);
    return events;
}

// kovra watch's options.
constexpr cli::Option<WatchOptions> kWatchOptions[] = {
    {.name = L"--tracer",
     .flag = &WatchOptions::tracer,
     .help = "the calls through the tracer instead, with their results"},
    {.name = L"--calls",
     .flag = &WatchOptions::calls,
     .help = "every device call, changed or not (a call whose result is not 0 always shows)"},
    {.name = L"--count",
     .value = "<n>",
     .set = [](WatchOptions& o, const std::wstring& v) { return positive(v, o.count); },
     .help = "end after n events"},
    {.name = L"--timeout",
     .value = "<seconds>",
     .set = [](WatchOptions& o, const std::wstring& v) { return positive(v, o.seconds); },
     .help = "end after so many seconds"},
};

struct WaveOptions {
    bool bytes = false;
    // The wave operand handler below appends every operand; the count is checked after parsing.
    std::vector<std::wstring> files;  // the trace, then the waveform to write
};
constexpr cli::Option<WaveOptions> kWaveOptions[] = {
    {.name = L"--bytes",
     .flag = &WaveOptions::bytes,
     .help = "each input's stored byte as an 8-bit signal as well"},
};
// Shared by wave's line in kCommands and by wave's error for a wrong number of files.
constexpr std::string_view kWaveFiles = "<trace file> <out.vcd | out.svg>";

int watchCommand(std::span<const std::wstring> words) {
    WatchOptions options;
    // subspan(1) drops the word "watch" itself, and no operand handler is passed. A problem exits
    // with status 2 before anything is watched.
    if (cli::Problem wrong = cli::parse<WatchOptions>(kWatchOptions, cli::kEvery, words.subspan(1), options, nullptr, " for watch")) {
        return fail(kBadArguments, *wrong + " (kovra --help)");
    }
    return watch(options, &boardEvents);
}

// kovra wave [--bytes] TRACE OUT: the trace as a waveform, its format chosen by OUT's extension.
int wave(std::span<const std::wstring> words) {
    WaveOptions options;
    const cli::Operand<WaveOptions> file = [](WaveOptions& o, const std::wstring& word) {
        o.files.push_back(word);
        return cli::Problem();
    };
    if (cli::Problem wrong = cli::parse<WaveOptions>(kWaveOptions, cli::kEvery, words.subspan(1), options, file, " for wave")) {
        return fail(kBadArguments, *wrong + " (kovra --help)");
    }
    if (options.files.size() != 2) {
        return fail(kBadArguments, "wave takes " + cli::synopsis<WaveOptions>(kWaveOptions, cli::kEvery) + " " + std::string(kWaveFiles) +
                                       " (kovra --help)");
    }
    const bool bytes = options.bytes;
    const std::wstring& tracePath = options.files[0];
    const std::wstring& outPath = options.files[1];
    const std::string traceName = cli::narrow(tracePath), outName = cli::narrow(outPath);
    // The extension runs from the last '.' and is lowercased, so "OUT.SVG" is accepted. A name
    // with no '.' gives an empty extension and is refused with status 2 before the trace is
    // opened.
    const std::size_t dot = outName.find_last_of('.');
    std::string extension = dot == std::string::npos ? "" : outName.substr(dot);
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".vcd" && extension != ".svg") {
        return fail(kBadArguments, "'" + outName + "' is neither a .vcd nor a .svg file (kovra --help)");
    }

    // Binary mode keeps the trace's bytes as they are; the whole file is read into memory in
    // 4096-byte chunks.
    std::FILE* trace = _wfopen(tracePath.c_str(), L"rb");
    if (!trace) return fail(kBadBoard, traceName + ": cannot open the trace");
    std::string text;
    char buffer[4096];
    for (std::size_t size; (size = std::fread(buffer, 1, sizeof buffer, trace)) > 0;) text.append(buffer, size);
    std::fclose(trace);

    std::vector<std::string> skipped;
    const Waveform waveform = readTrace(text, bytes, skipped);
    // Skipped lines are only warnings; they do not change the exit status.
    for (const std::string& why : skipped) std::fprintf(stderr, "kovra: %s: %s, skipped\n", traceName.c_str(), why.c_str());
    const std::string result = extension == ".vcd" ? toVcd(waveform) : toSvg(waveform);
    std::FILE* out = _wfopen(outPath.c_str(), L"wb");
    // A file that cannot be opened, a short write or a failed close each give status 1.
    if (!out || std::fwrite(result.data(), 1, result.size(), out) != result.size() || std::fclose(out) != 0) {
        return fail(kBadBoard, outName + ": cannot write it");
    }
    return 0;
}

// show, reset, drive, fault, board: the board file read, changed and written; also what says
// that a command is unknown.
int changeBoard(std::span<const std::wstring> words) {
    std::vector<std::string> texts;
    for (const std::wstring& word : words) texts.push_back(cli::narrow(word));
    std::string error;
    // Every word is parsed before the board file is opened, so a bad command leaves the file
    // untouched and exits with 2.
    const std::optional<Command> command = parse(texts, error);
    if (!command) return fail(kBadArguments, error + " (kovra --help)");

    const std::wstring path = boardFilePath();
    const auto fileError = [&](FileProblem problem) {
        return fail(kBadBoard, cli::narrow(path) + ": " + describe(problem));
    };
    // One timestamp serves every event this command records.
    const std::uint64_t now = unixMilliseconds();
    BoardState board;
    EventRing events;
    if (command->kind == Command::Reset) {
        // A clean board; the events of a good file go on, so a watcher sees the reset.
        const BoardFile file(path, BoardFile::Create::IfMissing);
        file.load(board, events);
        record(events, now, EventKind::Reset);
        // The loaded board is discarded and a default BoardState is stored with the kept events.
        const FileProblem problem = file.store(BoardState{}, events);
        return problem == FileProblem::None ? 0 : fileError(problem);
    }

    // Every other command needs an existing, loadable board; otherwise it exits with status 1.
    const BoardFile file(path, BoardFile::Create::Never);
    if (const FileProblem problem = file.load(board, events); problem != FileProblem::None) return fileError(problem);

    switch (command->kind) {
        // show returns before store, so the file is not written.
        case Command::Show: show(board, path); return 0;
        case Command::Drive: driveOutput(board, events, now, command->index, command->level); break;
        case Command::Fault: {
            // The pin's whole state is replaced, read count included.
            board.inputs[command->index] = command->fault;
            BoardEvent& event = record(events, now, EventKind::Fault, kInputPins[command->index].pin);
            // The detail is a fixed-size array, so a longer description is cut short; "%s" keeps
            // the description from being read as a format.
            std::snprintf(event.detail, sizeof event.detail, "%s", describeFault(command->fault).c_str());
            break;
        }
        case Command::Presence:
            board.absent = command->absent;
            record(events, now, command->absent ? EventKind::Absent : EventKind::Present);
            break;
        // Reset was stored above; this case only keeps the switch complete.
        case Command::Reset: break;
    }
    const FileProblem problem = file.store(board, events);
    return problem == FileProblem::None ? 0 : fileError(problem);
}

// kovra's commands: how its usage shows each (the forms after its name, one a line) and what
// runs it with the words from its name on.
struct CommandRow {
    // Matched exactly, case included, against the first word.
    std::wstring_view name = {};
    // One line per form, separated by '\n'; empty means the name alone.
    std::string_view forms = {};
    // It receives every word, the command's name first.
    int (*run)(std::span<const std::wstring> words) = nullptr;
    std::string (*options)() = nullptr;  // its options' usage, before its forms
    bool sharesLine = false;             // on one line with the next command: "show | reset"
};
// This is help's order, and wmain takes the first row whose name matches.
constexpr CommandRow kCommands[] = {
    {.name = L"show", .run = changeBoard, .sharesLine = true},
    {.name = L"reset", .run = changeBoard, .sharesLine = true},
    {.name = L"drive", .forms = "<output pin> <0|1>", .run = changeBoard, .sharesLine = true},
    {.name = L"board", .forms = "present|absent", .run = changeBoard},
    {.name = L"fault",
     .forms = "<input pin> wired|low|high|none|<byte 0-255> [from <read>]\n"
              "<input pin> flip every <n> | flip chance <p> seed <s> [from <read>]\n"
              "<input pin> <fault> life <shape> <scale> seed <s>",
     .run = changeBoard},
    {.name = L"wave", .forms = kWaveFiles, .run = wave, .options = [] { return cli::synopsis<WaveOptions>(kWaveOptions, cli::kEvery); }},
    {.name = L"watch", .run = watchCommand, .options = [] { return cli::synopsis<WatchOptions>(kWatchOptions, cli::kEvery); }},
};

// --help: a line for each form of each command, what the board's commands mean, then wave's and
// watch's options.
std::string help() {
    // The first line starts "usage: kovra ", and later lines start with seven spaces so "kovra"
    // lines up. While continued, the next command's name is added to the same line after " | "
    // without "kovra". The result is "usage: kovra show | reset | drive <output pin> <0|1> | board
    // present|absent".
    std::string text = "usage: ";
    bool continued = false;
    for (const CommandRow& row : kCommands) {
        std::string_view forms = row.forms;
        do {
            const std::string_view form = forms.substr(0, forms.find('\n'));
            // The min lets the last form, which has no '\n' after it, empty `forms` without
            // overrunning it.
            forms.remove_prefix(std::min(forms.size(), form.size() + 1));
            if (!continued) text += text == "usage: " ? "kovra " : "       kovra ";
            text += cli::narrow(row.name);
            if (row.options) text.append(" ").append(row.options());
            if (!form.empty()) text.append(" ").append(form);
            // Only after a sharing row's last form is the next command joined onto the same line.
            continued = row.sharesLine && forms.empty();
            text += continued ? " | " : "\n";
        } while (!forms.empty());
    }
    return text + kHelp + "wave's options:\n" + cli::help<WaveOptions>(kWaveOptions, cli::kEvery) + "watch's options:\n" +
           cli::help<WatchOptions>(kWatchOptions, cli::kEvery);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<std::wstring> words(argv + 1, argv + argc);
    // Help is given only when it is the only word; "help x" goes on to changeBoard and is reported
    // as an unknown command.
    if (words.size() == 1 && (words[0] == L"--help" || words[0] == L"help")) {
        std::fputs(help().c_str(), stdout);
        return 0;
    }
    // With no words, or a first word that names no row, changeBoard runs and reports "no command
    // given" or the unknown command, with status 2.
    const CommandRow* row = words.empty() ? nullptr : std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandRow& each) { return each.name == words[0]; });
    return (row && row != std::end(kCommands) ? row->run : changeBoard)(words);
}
