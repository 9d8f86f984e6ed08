// The Windows side of the benchmarks. Each command measures one thing and prints "name value"
// lines (medians) for bench/run.py:
//   bench_tool startup PROGRAM.exe CAPTION RUNS   process start to its dialog shown, in ms
//   bench_tool work PROGRAM.exe CAPTION SAMPLES   one refresh tick, one click to its write, in ms
//   bench_tool calls SAMPLES                      one device call, and a bare state-file round trip, in us
//   bench_tool watchlag SAMPLES                   a call through the tracer beside it to its line in
//                                                 `kovra watch --tracer`, in ms (median and most)
//   bench_tool cls SAMPLES                        one system("cls"), in ms
//   bench_tool sample PROGRAM.exe...              per running program: private bytes, handles,
//                                                 threads, GDI and USER objects
//   bench_tool storm PROGRAM.exe CAPTION CLICKS   clicks round the eight output radios, as fast
//                                                 as the panel takes them
//   bench_tool kills N SEED                       drives pins in a child, kills it N times at
//                                                 random moments, checks the board after each
//   bench_tool drive SEED                         (the child) writes pins for ever, printing the
//                                                 number of each write once it has returned
//   bench_tool store CONNECTION SAMPLES           the line's database: a run's RUNNING row, one
//                                                 heartbeat, and the end's transaction, in ms
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "GpioPin.h"
#include "PinLabel.h"
#include "ProcessEnd.h"
#include "RunStore.h"
#include "UniqueHandle.h"

namespace {

double nowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return 1000.0 * double(counter.QuadPart) / double(frequency.QuadPart);
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

std::wstring besideMe(const std::wstring& file) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + file;
}

// The device library beside this program, bound by name as the programs bind it; empty if a
// name is missing.
struct Device {
    int (*init)() = nullptr;
    int (*write)(std::uint8_t, std::uint8_t, std::uint8_t) = nullptr;
    int (*read)(std::uint8_t, std::uint8_t, std::uint8_t*) = nullptr;
};
std::optional<Device> loadDevice() {
    HMODULE library = LoadLibraryW(besideMe(L"KOVRA5120_GPIO_SDK.dll").c_str());
    const auto function = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(library, name)); };
    Device device;
    device.init = reinterpret_cast<decltype(device.init)>(function("JETAGPIOInit"));
    device.write = reinterpret_cast<decltype(device.write)>(function("JETAGPO"));
    device.read = reinterpret_cast<decltype(device.read)>(function("JETAGPI"));
    if (!device.init || !device.write || !device.read) return std::nullopt;
    return device;
}

struct Search {
    DWORD processId;
    const std::wstring* caption;
    HWND found;
};

BOOL CALLBACK visitWindow(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t text[128];
    if (owner == search.processId && IsWindowVisible(window) && GetWindowTextW(window, text, 128) &&
        *search.caption == text) {
        search.found = window;
        return FALSE;
    }
    return TRUE;
}

HWND visibleDialog(DWORD processId, const std::wstring& caption) {
    Search search{processId, &caption, nullptr};
    EnumWindows(&visitWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct Started {
    UniqueKernelHandle process;
    DWORD id = 0;
    HWND window = nullptr;
};

Started startAndWait(const std::wstring& program, const std::wstring& caption) {
    Started started;
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return started;
    }
    CloseHandle(info.hThread);
    started.process.reset(info.hProcess);
    started.id = info.dwProcessId;
    const double end = nowMs() + 20000;
    while (!(started.window = visibleDialog(started.id, caption)) && nowMs() < end) Sleep(1);
    return started;
}

void stop(Started& started) {
    if (started.window) PostMessageW(started.window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(started.process.get(), 10000) != WAIT_OBJECT_0) TerminateProcess(started.process.get(), 1);
}

int startupCommand(const std::wstring& program, const std::wstring& caption, int runs) {
    std::vector<double> samples;
    for (int i = 0; i < runs; ++i) {
        const double start = nowMs();
        Started started = startAndWait(program, caption);
        if (!started.window) {
            std::fprintf(stderr, "bench_tool: no window from %ls\n", program.c_str());
            return 1;
        }
        samples.push_back(nowMs() - start);
        stop(started);
    }
    std::printf("startup_ms %.2f\n", median(samples));
    return 0;
}

int workCommand(const std::wstring& program, const std::wstring& caption, int count) {
    Started started = startAndWait(program, caption);
    if (!started.window) return 1;
    std::vector<double> ticks, clicks;
    for (int i = 0; i < count; ++i) {
        const double start = nowMs();
        SendMessageW(started.window, WM_TIMER, 0, 0);
        ticks.push_back(nowMs() - start);
    }
    for (int i = 0; i < count; ++i) {
        HWND radio = GetDlgItem(started.window, 1000 + i % 2);
        const double start = nowMs();
        SendMessageW(radio, BM_CLICK, 0, 0);  // returns once the click's write has been made
        clicks.push_back(nowMs() - start);
    }
    stop(started);
    std::printf("tick_ms %.3f\nclick_ms %.3f\n", median(ticks), median(clicks));
    return 0;
}

int callsCommand(int count) {
    const std::optional<Device> device = loadDevice();
    if (!device) return 1;
    const auto [init, write, read] = *device;
    init();
    std::vector<double> writes, reads, files;
    std::uint8_t level = 0;
    for (int i = 0; i < count; ++i) {
        double start = nowMs();
        write(1, 6, std::uint8_t(i % 2));
        writes.push_back(nowMs() - start);
        start = nowMs();
        read(0, 12, &level);
        reads.push_back(nowMs() - start);
    }
    // The floor under any file-backed board: open, lock, read, write, close a file of the size
    // of the board file that the calls above used.
    wchar_t boardPath[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"KOVRA5120_SIM_BOARD", boardPath, MAX_PATH);
    WIN32_FILE_ATTRIBUTE_DATA board{};
    if (!GetFileAttributesExW(boardPath, GetFileExInfoStandard, &board) || board.nFileSizeLow == 0) {
        std::fprintf(stderr, "bench_tool: no board file at KOVRA5120_SIM_BOARD\n");
        return 1;
    }
    const std::wstring file = besideMe(L"bench-floor.dat");
    std::vector<char> bytes(board.nFileSizeLow + 1);
    for (int i = 0; i < count; ++i) {
        const double start = nowMs();
        UniqueFileHandle handle(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        OVERLAPPED whole{};
        LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
        DWORD done = 0;
        OVERLAPPED at{};
        ReadFile(handle.get(), bytes.data(), DWORD(bytes.size()), &done, &at);
        OVERLAPPED again{};
        WriteFile(handle.get(), bytes.data(), DWORD(bytes.size() - 1), &done, &again);
        files.push_back(nowMs() - start);
    }
    DeleteFileW(file.c_str());
    std::printf("write_us %.1f\nread_us %.1f\nfile_us %.1f\n", 1000 * median(writes), 1000 * median(reads),
                1000 * median(files));
    return 0;
}

int clsCommand(int count) {
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const double start = nowMs();
        std::system("cls");
        samples.push_back(nowMs() - start);
    }
    std::printf("cls_ms %.2f\n", median(samples));
    return 0;
}

// Committed private memory: what Wine reports of another process (its PrivateUsage reads 0).
std::size_t privateBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) return 0;
    return memory.PagefileUsage;
}

// Appends what the pipe holds now to `text`; false if it held nothing.
bool readAvailable(HANDLE pipe, std::string& text) {
    DWORD available = 0, size = 0;
    char buffer[4096];
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0 ||
        !ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &size, nullptr)) {
        return false;
    }
    text.append(buffer, size);
    return true;
}

// Everything a pipe still gives until its writer is gone.
void readToEnd(HANDLE pipe, std::string& text) {
    char buffer[4096];
    DWORD size = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &size, nullptr) && size > 0) text.append(buffer, size);
}

// The sampled figures of every running process called `name`.
int sampleCommand(int count, char** names) {
    UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
        for (int i = 0; i < count; ++i) {
            if (_wcsicmp(entry.szExeFile, wide(names[i]).c_str()) != 0) continue;
            UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, entry.th32ProcessID));
            DWORD handles = 0;
            if (!process || !GetProcessHandleCount(process.get(), &handles)) continue;
            std::printf("%s private_bytes %lu handles %lu threads %lu gdi_objects %lu user_objects %lu\n", names[i],
                        static_cast<unsigned long>(privateBytes(process.get())), handles, entry.cntThreads,
                        GetGuiResources(process.get(), GR_GDIOBJECTS), GetGuiResources(process.get(), GR_USEROBJECTS));
        }
    }
    return 0;
}

// Clicks round the eight output radios (1000 to 1007, High and Low of each output in turn).
int stormCommand(const std::wstring& program, const std::wstring& caption, int clicks) {
    Started started = startAndWait(program, caption);
    if (!started.window) {
        std::fprintf(stderr, "bench_tool: no window from %ls\n", program.c_str());
        return 1;
    }
    Sleep(1500);  // past start-up, with the timer running
    const std::size_t before = privateBytes(started.process.get());
    const double start = nowMs();
    for (int i = 0; i < clicks; ++i) {
        SendMessageW(GetDlgItem(started.window, 1000 + i % 8), BM_CLICK, 0, 0);  // returns after its write
    }
    const double seconds = (nowMs() - start) / 1000;
    Sleep(1500);  // a tick or two after the storm
    const std::size_t after = privateBytes(started.process.get());
    stop(started);
    std::printf("clicks %d\nclicks_per_s %.1f\nprivate_before %zu\nprivate_after %zu\n", clicks, clicks / seconds, before,
                after);
    return 0;
}

// Write `i` of the sequence that `seed` gives, so the killer can replay it: the output, by its
// place in the pin map, and the level.
std::pair<std::size_t, std::uint8_t> plannedWrite(std::uint32_t seed, std::uint32_t i) {
    std::uint32_t x = seed * 2654435761u + i * 40503u + 1;
    x ^= x >> 15, x *= 2246822519u, x ^= x >> 13;
    return {x % kPinPairCount, std::uint8_t((x >> 8) & 1)};
}

int driveCommand(std::uint32_t seed) {
    const std::optional<Device> device = loadDevice();
    if (!device || device->init() != 0) return 1;
    const auto write = device->write;
    for (std::uint32_t i = 0;; ++i) {
        const auto [output, level] = plannedWrite(seed, i);
        if (write(GPO, kOutputPins[output].pin, level) != 0) return 1;
        std::printf("%lu\n", static_cast<unsigned long>(i));
        std::fflush(stdout);
    }
}

// A program beside this one, its standard output (and error, if `errorsToo`) into a pipe of ours.
struct Piped {
    UniqueKernelHandle process, output;
};
Piped startPiped(const std::wstring& program, const std::wstring& arguments, bool errorsToo) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inheritable, 0);
    Piped piped;
    piped.output.reset(readEnd);
    UniqueKernelHandle writer(writeEnd);  // ours goes once the child has its own
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = errorsToo ? writeEnd : GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = program + L" " + arguments;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(besideMe(program).c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &info)) {
        piped.process.reset(info.hProcess);
        CloseHandle(info.hThread);
    }
    return piped;
}

// The output levels `simboard show` gives, or nothing if the board does not load.
std::optional<std::array<int, kPinPairCount>> shownLevels() {
    Piped show = startPiped(L"simboard.exe", L"show", true);
    if (!show.process) return std::nullopt;
    std::string text;
    readToEnd(show.output.get(), text);
    WaitForSingleObject(show.process.get(), INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(show.process.get(), &status);
    if (status != 0) return std::nullopt;
    // Each output's row: "GPO_06  1 ...".
    std::array<int, kPinPairCount> levels{};
    for (std::size_t i = 0; i < kPinPairCount; ++i) {
        const std::string label = pinLabel(kOutputPins[i]);
        const std::size_t at = text.find(label);
        if (at == std::string::npos) return std::nullopt;
        levels[i] = std::atoi(text.c_str() + at + label.size());
    }
    return levels;
}

// Run from the folder where the tracer stands in front of the simulated board, beside kovra.exe.
int watchLagCommand(int count) {
    const std::optional<Device> device = loadDevice();
    if (!device) return 1;
    Piped watcher = startPiped(L"kovra.exe", L"watch --tracer --calls --timeout 600", false);
    if (!watcher.process) {
        std::fprintf(stderr, "bench_tool: cannot start kovra.exe beside it\n");
        return 1;
    }
    std::string seen;
    // Whether a line naming `what` arrives within `ms`; what came before it is let go.
    const auto arrives = [&](const char* what, double ms) {
        const double end = nowMs() + ms;
        while (nowMs() < end) {
            if (!readAvailable(watcher.output.get(), seen)) {
                Sleep(0);
                continue;
            }
            if (const std::size_t found = seen.find(what); found != std::string::npos) {
                const std::size_t lineEnd = seen.find('\n', found);
                seen.erase(0, lineEnd == std::string::npos ? seen.size() : lineEnd + 1);
                return true;
            }
        }
        return false;
    };
    // The watch shows what comes after it starts: open until it has shown one.
    bool watching = false;
    for (int i = 0; i < 60 && !watching; ++i) {
        device->init();
        watching = arrives("opens GPIO access", 1000);
    }
    std::vector<double> lags;
    for (int i = 0; watching && i < count; ++i) {
        const double start = nowMs();
        device->write(1, 6, std::uint8_t(i % 2));
        if (!arrives(i % 2 ? "GPO_06 high" : "GPO_06 low", 5000)) break;
        lags.push_back(nowMs() - start);
    }
    TerminateProcess(watcher.process.get(), 0);
    if (lags.size() != std::size_t(count)) {
        std::fprintf(stderr, "bench_tool: kovra watch --tracer showed %zu of %d calls\n", lags.size(), count);
        return 1;
    }
    std::printf("watch_ms %.2f\nwatch_most_ms %.2f\n", median(lags), *std::max_element(lags.begin(), lags.end()));
    return 0;
}

// Kills a driving child at random moments; after each kill the board must load and hold the
// levels of every write that returned, the one in flight being either way.
int killsCommand(int kills, std::uint32_t seed) {
    int good = 0, lost = 0;
    std::uint32_t random = seed | 1;
    const auto next = [&] { return random ^= random << 13, random ^= random >> 17, random ^= random << 5; };
    for (int kill = 0; kill < kills; ++kill) {
        const std::uint32_t childSeed = next();
        Piped child = startPiped(L"bench_tool.exe", L"drive " + std::to_wstring(childSeed), false);
        if (!child.process) {
            std::fprintf(stderr, "bench_tool: cannot start the driving child\n");
            return 1;
        }
        UniqueKernelHandle& reader = child.output;
        UniqueKernelHandle& process = child.process;
        // Read what it reports until a random moment after its first write, then kill it.
        std::string reported;
        double killAt = 0;
        const double giveUp = nowMs() + 20000;
        const double delay = 5 + next() % 200;
        while (nowMs() < giveUp && (killAt == 0 || nowMs() < killAt)) {
            if (readAvailable(reader.get(), reported)) {
                if (killAt == 0 && reported.find('\n') != std::string::npos) killAt = nowMs() + delay;
            } else {
                Sleep(0);
            }
        }
        TerminateProcess(process.get(), 9);
        WaitForSingleObject(process.get(), INFINITE);
        readToEnd(reader.get(), reported);
        // The last whole line is the last write known to have returned.
        const std::size_t end = reported.find_last_of('\n');
        if (end == std::string::npos) {
            std::fprintf(stderr, "bench_tool: the driving child made no write\n");
            return 1;
        }
        const std::size_t start = reported.find_last_of('\n', end - 1);
        const std::uint32_t last = std::uint32_t(std::strtoul(reported.c_str() + (start == std::string::npos ? 0 : start + 1), nullptr, 10));

        const std::optional<std::array<int, kPinPairCount>> levels = shownLevels();
        if (!levels) continue;  // a board that does not load: not good, nothing to compare
        ++good;
        // The levels after write `last`, and after the one in flight.
        std::array<int, kPinPairCount> expected{}, inFlight{};
        bool known[kPinPairCount] = {};
        for (std::uint32_t i = last + 1; i-- > 0;) {
            const auto [output, level] = plannedWrite(childSeed, i);
            if (!known[output]) expected[output] = level, known[output] = true;
            if (std::all_of(std::begin(known), std::end(known), [](bool k) { return k; })) break;
        }
        inFlight = expected;
        const auto [output, level] = plannedWrite(childSeed, last + 1);
        inFlight[output] = level;
        for (std::size_t i = 0; i < kPinPairCount; ++i) {
            // A pin the child never wrote holds what the run before left; only written pins count.
            if (known[i] && (*levels)[i] != expected[i] && (*levels)[i] != inFlight[i]) ++lost;
        }
    }
    std::printf("kills %d\ngood_loads %d\nlevels_lost %d\n", kills, good, lost);
    return 0;
}

}  // namespace

// The station's three writes of a run, each timed from the call to its commit, on one
// connection as the station keeps it.
int storeCommand(const std::wstring& connection, int samples) {
    linedb::OpenFailure why;
    std::optional<linedb::RunStore> store = linedb::RunStore::open(connection, why);
    if (!store) {
        std::fprintf(stderr, "bench_tool: %s\n", why.text.c_str());
        return 1;
    }
    std::vector<double> starts, beats, ends;
    for (int i = 0; i < samples; ++i) {
        RunRecord run;
        run.runId = newRunId();
        run.boardId = L"bench";
        run.station = L"bench";
        run.kitVersion = "bench";
        GetSystemTime(&run.start);
        run.end = run.start;
        run.outcome = Outcome::Pass;
        run.lastScreen = std::string(600, 'x');
        double at = nowMs();
        const bool started = store->started(run);
        starts.push_back(nowMs() - at);
        run.cyclesPassed = 1;
        at = nowMs();
        const bool beat = store->heartbeat(run);
        beats.push_back(nowMs() - at);
        at = nowMs();
        const bool ended = store->finished(run) == linedb::RunStore::Stored::Logged;
        ends.push_back(nowMs() - at);
        if (!started || !beat || !ended) {
            std::fprintf(stderr, "bench_tool: %s\n", store->error().c_str());
            return 1;
        }
    }
    std::printf("start_ms %.2f\nheartbeat_ms %.2f\nend_ms %.2f\n", median(starts), median(beats), median(ends));
    return 0;
}

namespace {

int run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "startup" && argc == 5) return startupCommand(besideMe(wide(argv[2])), wide(argv[3]), std::atoi(argv[4]));
    if (command == "work" && argc == 5) return workCommand(besideMe(wide(argv[2])), wide(argv[3]), std::atoi(argv[4]));
    if (command == "calls" && argc == 3) return callsCommand(std::atoi(argv[2]));
    if (command == "watchlag" && argc == 3) return watchLagCommand(std::atoi(argv[2]));
    if (command == "cls" && argc == 3) return clsCommand(std::atoi(argv[2]));
    if (command == "sample" && argc >= 3) return sampleCommand(argc - 2, argv + 2);
    if (command == "storm" && argc == 5) return stormCommand(besideMe(wide(argv[2])), wide(argv[3]), std::atoi(argv[4]));
    if (command == "kills" && argc == 4) return killsCommand(std::atoi(argv[2]), std::uint32_t(std::strtoul(argv[3], nullptr, 10)));
    if (command == "store" && argc == 4) return storeCommand(wide(argv[2]), std::atoi(argv[3]));
    if (command == "drive" && argc == 3) return driveCommand(std::uint32_t(std::strtoul(argv[2], nullptr, 10)));
    std::fprintf(stderr, "usage: bench_tool startup|work|storm PROGRAM CAPTION N | calls N | watchlag N | cls N | sample PROGRAM... | kills N SEED\n");
    return 2;
}

}  // namespace

// Its store command loads the drivers: ended at once with its status (ProcessEnd.h says why).
int main(int argc, char** argv) { return endProcess(run(argc, argv)); }
