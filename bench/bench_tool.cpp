// The Windows side of the benchmarks. Each command measures one thing and prints "name value"
// lines (medians) for bench/run.py:
//   bench_tool startup PROGRAM.exe CAPTION RUNS   process start to its dialog shown, in ms
//   bench_tool work PROGRAM.exe CAPTION SAMPLES   one refresh tick, one click to its write, in ms
//   bench_tool calls SAMPLES                      one device call, and a bare state-file round trip, in us
//   bench_tool cls SAMPLES                        one system("cls"), in ms
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

std::wstring wide(const char* text) {
    std::wstring result;
    for (; *text; ++text) result += wchar_t(static_cast<unsigned char>(*text));
    return result;
}

std::wstring besideMe(const std::wstring& file) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1) + file;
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
    HMODULE library = LoadLibraryW(besideMe(L"KOVRA5120_GPIO_SDK.dll").c_str());
    auto init = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(library, "JETAGPIOInit")));
    auto write = reinterpret_cast<int (*)(std::uint8_t, std::uint8_t, std::uint8_t)>(
        reinterpret_cast<void*>(GetProcAddress(library, "JETAGPO")));
    auto read = reinterpret_cast<int (*)(std::uint8_t, std::uint8_t, std::uint8_t*)>(
        reinterpret_cast<void*>(GetProcAddress(library, "JETAGPI")));
    if (!init || !write || !read) return 1;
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

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "startup" && argc == 5) return startupCommand(besideMe(wide(argv[2])), wide(argv[3]), std::atoi(argv[4]));
    if (command == "work" && argc == 5) return workCommand(besideMe(wide(argv[2])), wide(argv[3]), std::atoi(argv[4]));
    if (command == "calls" && argc == 3) return callsCommand(std::atoi(argv[2]));
    if (command == "cls" && argc == 3) return clsCommand(std::atoi(argv[2]));
    std::fprintf(stderr, "usage: bench_tool startup|work PROGRAM CAPTION N | calls N | cls N\n");
    return 2;
}
