// KOVRA5120_GPIO_Station: burn-in on a test station. Runs the kit's loopback test from its own
// folder as a child with its output piped, follows its screens, and ends the run after a number
// of passed cycles, a time, or the first failure; then gives one verdict line, an exit status,
// and optionally a record (JSON) and a JUnit report. One thread, as the kit's other programs:
// the pipe is polled, never read by a thread of its own.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "LoopbackScreen.h"
#include "PinLabel.h"
#include "Report.h"
#include "RunStore.h"
#include "Spool.h"
#include "UniqueHandle.h"
#include "WholeFile.h"
#include "version.h"

namespace {

constexpr wchar_t kConsoleProgram[] = L"KOVRA5120_GPIO_Console.exe";
constexpr char kUsage[] =
    "KOVRA5120_GPIO_Station.exe [--cycles N] [--minutes M] [--board-id TEXT] [--junit FILE] [--record FILE] "
    "[--database CONNECTION] | --upload [--database CONNECTION]";
// Where no --database is given: an environment variable keeps a password off the command line.
// A loopback cycle is five one-second waits and a little; a test that shows no new cycle for
// three of them has stopped. A slower cycle seen in the run stretches the limit with it.
constexpr ULONGLONG kCycleMs = 5000;
constexpr int kStallCycles = 3;
// Before its first screen the test is still starting, which under load or emulation can take
// longer than a cycle: it has this long to show one.
constexpr ULONGLONG kFirstScreenMs = 60000;
constexpr DWORD kPollMs = 20;  // well inside the loopback test's one-second waits

enum ExitStatus : int { kPass = 0, kFail = 1, kError = 2, kAborted = 3 };

struct Options {
    std::optional<long> cycles;
    std::optional<double> minutes;
    std::optional<std::wstring> boardId;
    std::wstring junit, record;  // full paths, or empty
    std::optional<std::wstring> database;  // an ODBC connection string: a secret, never shown
    bool upload = false;
};

// Ctrl+C and Ctrl+Break arrive on a thread the system starts; the run loop polls this.
std::atomic<DWORD> g_interrupt{~DWORD(0)};

BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    g_interrupt = event;
    return TRUE;
}

[[gnu::format(printf, 1, 2)]] void print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);  // a station logs us live, and may end us at any moment
}

std::string duration(ULONGLONG ms) {
    const ULONGLONG seconds = ms / 1000;
    char text[48];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%llu h %llu min %llu s", seconds / 3600, seconds / 60 % 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%llu min %llu s", seconds / 60, seconds % 60);
    }
    return text;
}

std::string cyclesText(long count) { return std::to_string(count) + (count == 1 ? " cycle" : " cycles"); }

std::wstring computerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::wstring(name, size) : L"unknown";
}

// A whole number, digits only, 1 to a billion.
std::optional<long> wholeNumber(const std::wstring& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of(L"0123456789") != std::wstring::npos) return {};
    const long long value = std::wcstoll(text.c_str(), nullptr, 10);
    if (value < 1 || value > 1000000000) return {};
    return long(value);
}

// Minutes as digits with an optional decimal part ("90", "0.5"), above 0, at most a year.
std::optional<double> minutesNumber(const std::wstring& text) {
    const std::size_t point = text.find(L'.');
    if (text.empty() || text.find_first_not_of(L"0123456789.") != std::wstring::npos ||
        (point != std::wstring::npos && (text.find(L'.', point + 1) != std::wstring::npos || point == 0 ||
                                         point + 1 == text.size()))) {
        return {};
    }
    const double value = std::wcstod(text.c_str(), nullptr);
    if (!(value > 0) || value > 525600) return {};
    return value;
}

// Reads the arguments; returns what is wrong with them, or nothing.
std::optional<std::string> parse(int argc, wchar_t** argv, Options& options) {
    std::vector<std::wstring> seen;
    for (int i = 1; i < argc; ++i) {
        const std::wstring name = argv[i];
        const std::string shown = utf8(name);
        if (name != L"--cycles" && name != L"--minutes" && name != L"--board-id" && name != L"--junit" &&
            name != L"--record" && name != L"--database" && name != L"--upload") {
            return "unknown argument '" + shown + "'";
        }
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) return shown + " given twice";
        seen.push_back(name);
        if (name == L"--upload") {
            options.upload = true;
            continue;
        }
        if (i + 1 >= argc) return shown + " needs a value";
        const std::wstring value = argv[++i];
        const std::string shownValue = utf8(value);
        if (name == L"--cycles") {
            options.cycles = wholeNumber(value);
            if (!options.cycles) return "--cycles takes a whole number from 1 to 1000000000, not '" + shownValue + "'";
        } else if (name == L"--minutes") {
            options.minutes = minutesNumber(value);
            if (!options.minutes) return "--minutes takes a number of minutes above 0 (such as 90 or 0.5), not '" + shownValue + "'";
        } else if (name == L"--database") {
            if (value.empty()) return "--database takes an ODBC connection string that is not empty";
            options.database = value;  // never echoed: it may hold a password
        } else if (name == L"--board-id") {
            if (value.empty()) return "--board-id takes a text that is not empty";
            options.boardId = value;
        } else {
            const std::optional<std::wstring> file = outputFile(value);
            if (!file) return shown + " takes a file in a folder that exists, not '" + shownValue + "'";
            (name == L"--junit" ? options.junit : options.record) = *file;
        }
    }
    if (options.upload && seen.size() > (options.database ? 2u : 1u)) return "--upload runs no burn-in: it takes only --database";
    return std::nullopt;
}

// The run in the line's database: its RUNNING row at the start, a heartbeat per passed cycle,
// the final rows at the end. A database that does not answer, at the start or later, changes
// nothing of the run: one line says so, and the record goes to the spool instead.
class LineLog {
public:
    LineLog() = default;  // no database: nothing logged, nothing spooled
    explicit LineLog(std::optional<linedb::RunStore> store, const std::string& notLogged)
        : m_store(std::move(store)), m_spool(true) {
        if (!m_store) warn("this run is not logged: " + notLogged + "; its record goes to the spool");
    }
    // Records of earlier runs that the database did not take, now that it answers.
    void uploadSpool() {
        if (!m_store) return;
        const linedb::UploadCount count = linedb::uploadSpool(*m_store);
        if (count.logged > 0) print("logged %d record%s of the spool\n", count.logged, count.logged == 1 ? "" : "s");
        for (const std::string& line : count.refused) warn(line);
        for (const std::string& line : count.stuck) warn(line);
        if (count.stopped) lost(linedb::stopWords(*count.stopped, count.error));
    }
    void started(const RunRecord& run) {
        if (m_store && !m_store->started(run)) lost(m_store->error());
    }
    void passed(const RunRecord& run) {
        if (m_store && !m_store->heartbeat(run)) lost(m_store->error());
    }
    void finished(const RunRecord& run) {
        if (m_store && m_store->finished(run) == linedb::RunStore::Stored::Failed) lost(m_store->error());
        if (m_store || !m_spool) return;
        std::string error;
        if (const std::optional<std::wstring> path = linedb::spoolRecord(run, error)) {
            warn("the run's record is in the spool: " + utf8(*path));
        } else {
            warn("the run's record is not in the spool either: " + error);
        }
    }

private:
    static void warn(const std::string& line) { std::fprintf(stderr, "KOVRA5120_GPIO_Station: %s\n", line.c_str()); }
    void lost(const std::string& why) {
        warn("this run is not logged from here on: " + why + "; its record goes to the spool");
        m_store.reset();
    }
    std::optional<linedb::RunStore> m_store;
    bool m_spool = false;
};

// The loopback test running as our child, in a job that ends with it everything it starts,
// also when we are ended ourselves: the job goes with its last handle, ours.
struct Child {
    UniqueKernelHandle job, process, output;
};

// Starts the test by its full path; returns the child, or why it could not start.
std::optional<std::string> start(const std::wstring& folder, Child& child) {
    const auto failed = [](const char* what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; };
    child.job.reset(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!child.job || !SetInformationJobObject(child.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return failed("no job object for the loopback test");
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 65536)) return failed("no pipe for the loopback test");
    child.output.reset(read);
    UniqueKernelHandle childEnd(write);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);

    const std::wstring path = folder + kConsoleProgram;
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = childEnd.get();
    startup.hStdError = childEnd.get();
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so nothing it starts can escape; a console of its own
    // (none shown), so Ctrl+C on ours reaches us alone and we end it.
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                        nullptr, folder.c_str(), &startup, &info)) {
        return "the loopback test could not start: " + utf8(path) + " (error " + std::to_string(GetLastError()) + ")";
    }
    child.process.reset(info.hProcess);
    UniqueKernelHandle thread(info.hThread);
    if (!AssignProcessToJobObject(child.job.get(), info.hProcess)) {
        TerminateProcess(info.hProcess, 1);
        return failed("the loopback test could not be put in a job");
    }
    ResumeThread(thread.get());
    return std::nullopt;
}

std::string endedReason(HANDLE process) {
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    char text[160];
    if (status == 0xC0000135) {
        std::snprintf(text, sizeof text, "the loopback test did not start: status 0x%08lX, a library it needs "
                      "(KOVRA5120_GPIO_SDK.dll beside it) was not found", status);
    } else if (status >= 0x10000000) {
        std::snprintf(text, sizeof text, "the loopback test ended by itself with status 0x%08lX, naming no failing input", status);
    } else {
        std::snprintf(text, sizeof text, "the loopback test ended by itself with status %lu, naming no failing input", status);
    }
    return text;
}

// The console's own line: one per passed cycle, and, on a console only, a status line that the
// next line overwrites.
class Display {
public:
    Display() {
        DWORD mode = 0;
        m_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
    }
    void line(const std::string& text) {
        clear();
        print("%s\n", text.c_str());
    }
    void status(const std::string& text) {
        if (!m_console) return;
        clear();
        print("%.78s", text.c_str());
        m_shown = true;
    }

private:
    void clear() {
        if (m_shown) print("\r%78s\r", "");
        m_shown = false;
    }
    bool m_console = false, m_shown = false;
};

struct Run {
    RunRecord record;
    int status = kError;
};

Run burnIn(const Options& options, const std::wstring& folder, LineLog& log) {
    Run run;
    RunRecord& record = run.record;
    record.runId = newRunId();
    record.kitVersion = KOVRA_KIT_VERSION;
    record.station = computerName();
    record.boardId = options.boardId.value_or(record.station);
    GetSystemTime(&record.start);
    const ULONGLONG started = GetTickCount64();
    log.started(record);
    const std::optional<ULONGLONG> limitMs =
        options.minutes ? std::optional<ULONGLONG>(ULONGLONG(*options.minutes * 60000.0 + 0.5)) : std::nullopt;
    Display display;
    LoopbackScreen screen;

    const auto remaining = [&](ULONGLONG elapsed) {
        std::string text;
        if (options.cycles) text = cyclesText(*options.cycles - screen.cyclesPassed());
        if (limitMs) text += (text.empty() ? "" : " or ") + duration(*limitMs > elapsed ? *limitMs - elapsed : 0);
        return text.empty() ? std::string("until the first failure") : text;
    };
    const auto finish = [&](Outcome outcome, int status, const std::string& verdict) {
        record.outcome = outcome;
        record.verdict = verdict;
        run.status = status;
    };

    SetConsoleCtrlHandler(&onControl, TRUE);
    Child child;
    if (std::optional<std::string> failure = start(folder, child)) {
        record.reason = *failure;
        finish(Outcome::Error, kError, *failure + " (0 cycles passed, " + duration(GetTickCount64() - started) + ")");
    } else {
        ULONGLONG lastCycle = started, longestCycle = kCycleMs;
        int shownCycle = -1;
        Phase shownPhase = Phase::None;
        std::vector<char> buffer(65536);
        for (bool done = false; !done;) {
            const ULONGLONG now = GetTickCount64(), elapsed = now - started;
            const std::string sofar = cyclesText(screen.cyclesPassed()) + " passed, " + duration(elapsed);
            if (const DWORD interrupt = g_interrupt; interrupt != ~DWORD(0)) {
                record.reason = interrupt == CTRL_BREAK_EVENT ? "Ctrl+Break" : "Ctrl+C";
                finish(Outcome::Aborted, kAborted, record.reason + " (" + sofar + ")");
                break;
            }
            DWORD available = 0;
            const bool open = PeekNamedPipe(child.output.get(), nullptr, 0, nullptr, &available, nullptr);
            if (available > 0) {
                DWORD size = 0;
                if (!ReadFile(child.output.get(), buffer.data(), std::min<DWORD>(available, DWORD(buffer.size())), &size, nullptr)) size = 0;
                for (LoopbackScreen::Event event : screen.feed(std::string_view(buffer.data(), size))) {
                    const ULONGLONG at = GetTickCount64();
                    if (event == LoopbackScreen::Event::NewCycle) {
                        if (screen.cycle() > 1) longestCycle = std::max(longestCycle, at - lastCycle);
                        lastCycle = at;
                    } else if (event == LoopbackScreen::Event::CyclePassed) {
                        record.cyclesPassed = screen.cyclesPassed();
                        log.passed(record);
                        display.line("cycle " + std::to_string(screen.cycle()) + " passed, elapsed " +
                                     duration(at - started) + ", remaining " + remaining(at - started));
                        if (options.cycles && screen.cyclesPassed() >= *options.cycles) {
                            finish(Outcome::Pass, kPass, cyclesText(screen.cyclesPassed()) + " passed (" + duration(at - started) + ")");
                            done = true;
                            break;
                        }
                    } else if (event == LoopbackScreen::Event::Failed) {
                        const LoopbackFailure& failed = *screen.failure();
                        record.failure = failed;
                        finish(Outcome::Fail, kFail,
                               pinLabel(GPI, std::uint8_t(failed.input)) + " read " + std::to_string(failed.byte) + " in the " +
                                   phaseName(failed.phase) + " phase of cycle " + std::to_string(failed.cycle) + " (" +
                                   cyclesText(screen.cyclesPassed()) + " passed, " + duration(at - started) + ")");
                        done = true;
                        break;
                    }
                }
                if (screen.cycle() != shownCycle || screen.phase() != shownPhase) {
                    shownCycle = screen.cycle();
                    shownPhase = screen.phase();
                    display.status("cycle " + std::to_string(shownCycle) + ", " +
                                   (shownPhase == Phase::None ? "starting" : std::string(phaseName(shownPhase)) + " phase") +
                                   ", elapsed " + duration(elapsed) + ", remaining " + remaining(elapsed));
                }
                continue;
            }
            // Ended: once it has gone and nothing it wrote is left unread.
            if (WaitForSingleObject(child.process.get(), open ? 0 : kPollMs) == WAIT_OBJECT_0) {
                DWORD left = 0;
                if (PeekNamedPipe(child.output.get(), nullptr, 0, nullptr, &left, nullptr) && left > 0) continue;
                record.reason = endedReason(child.process.get());
                finish(Outcome::Error, kError, record.reason + " (" + sofar + ")");
                break;
            }
            if (limitMs && elapsed >= *limitMs) {
                finish(Outcome::Pass, kPass, cyclesText(screen.cyclesPassed()) + " passed (" + duration(elapsed) + ")");
                break;
            }
            if (screen.cycle() == 0 && elapsed > kFirstScreenMs) {
                record.reason = "the loopback test showed no screen in " + std::to_string(kFirstScreenMs / 1000) + " s";
                finish(Outcome::Error, kError, record.reason + " (" + sofar + ")");
                break;
            }
            if (screen.cycle() > 0 && now >= lastCycle && now - lastCycle > kStallCycles * longestCycle) {
                record.reason = "the loopback test showed no new cycle for " + std::to_string(kStallCycles * longestCycle / 1000) + " s";
                finish(Outcome::Error, kError, record.reason + " (" + sofar + ")");
                break;
            }
            if (open) Sleep(kPollMs);
        }
        // The test and all it started end here, whatever they were doing.
        TerminateJobObject(child.job.get(), 1);
        WaitForSingleObject(child.process.get(), 10000);
    }
    record.seconds = double(GetTickCount64() - started) / 1000.0;
    record.cyclesPassed = screen.cyclesPassed();
    record.lastScreen = screen.lastScreen();
    GetSystemTime(&record.end);
    display.line(std::string(outcomeName(record.outcome)) + ": " + record.verdict);
    return run;
}

// --upload: every record of the spool into the database; how many went, how many it had. A
// record the database refuses for itself is put aside and named, and the others go on.
int upload(std::optional<linedb::RunStore> store, const linedb::OpenFailure& why) {
    if (!store) {
        std::fprintf(stderr, "KOVRA5120_GPIO_Station: the database does not answer: %s\n", why.text.c_str());
        return kError;
    }
    const linedb::UploadCount count = linedb::uploadSpool(*store);
    for (const std::vector<std::string>* lines : {&count.refused, &count.stuck}) {
        for (const std::string& line : *lines) std::fprintf(stderr, "KOVRA5120_GPIO_Station: %s\n", line.c_str());
    }
    std::string also;
    if (!count.refused.empty()) also += ", " + std::to_string(count.refused.size()) + " refused";
    if (count.stuckLogged > 0) also += ", " + std::to_string(count.stuckLogged) + " in the database but not removed";
    print("upload: %d logged, %d there already%s, %d left in %s\n", count.logged, count.already, also.c_str(), count.left,
          utf8(linedb::spoolFolder()).c_str());
    if (count.stopped) {
        std::fprintf(stderr, "KOVRA5120_GPIO_Station: %s\n", linedb::stopWords(*count.stopped, count.error).c_str());
        return kError;
    }
    return count.refused.empty() ? kPass : kError;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (const std::optional<std::string> wrong = parse(argc, argv, options)) {
        std::fprintf(stderr, "KOVRA5120_GPIO_Station: %s (usage: %s)\n", wrong->c_str(), kUsage);
        return kError;
    }
    // The option wins over the variable; neither is ever shown, only the driver and server.
    const char* databaseFrom = "--database";
    if (!options.database && (options.database = linedb::databaseFromEnvironment())) databaseFrom = "KOVRA5120_DATABASE";
    if (options.upload && !options.database) {
        std::fprintf(stderr, "KOVRA5120_GPIO_Station: --upload needs --database or KOVRA5120_DATABASE (usage: %s)\n", kUsage);
        return kError;
    }
    LineLog log;
    if (options.database) {
        linedb::OpenFailure why;
        std::optional<linedb::RunStore> store = linedb::RunStore::open(*options.database, why);
        if (!store && why.kind == linedb::OpenFailure::Kind::Refused) {
            std::fprintf(stderr, "KOVRA5120_GPIO_Station: %s is refused: %s (usage: %s)\n", databaseFrom, why.text.c_str(), kUsage);
            return kError;
        }
        if (options.upload) return upload(std::move(store), why);
        log = LineLog(std::move(store), why.text);
        log.uploadSpool();
    }
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    Run run = burnIn(options, folderOf(std::wstring(self, length)), log);
    log.finished(run.record);

    const std::pair<const std::wstring&, std::string> files[] = {
        {options.record, options.record.empty() ? "" : recordJson(run.record)},
        {options.junit, options.junit.empty() ? "" : junitXml(run.record)},
    };
    for (const auto& [path, text] : files) {
        if (path.empty()) continue;
        if (const std::optional<std::string> failure = writeWhole(path, text)) {
            std::fprintf(stderr, "KOVRA5120_GPIO_Station: %s not written: %s\n", utf8(path).c_str(), failure->c_str());
            run.status = kError;
        }
    }
    return run.status;
}
