// probe_hook WINDOW OUTFILE: hooks panel_probe.dll (beside this program) into the thread of
// WINDOW, a window handle in decimal, asks the probe to run and waits until it has written
// OUTFILE. A hook DLL runs inside the hooked process, so it and this program are built for the
// machine of the programs under test, which need not be the machine of the test programs.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("probe_hook: usage: probe_hook WINDOW OUTFILE\n", stderr);
        return 2;
    }
    const auto window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(std::strtoul(argv[1], nullptr, 10)));
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    if (thread == 0) {
        std::fprintf(stderr, "probe_hook: %s is not a window\n", argv[1]);
        return 1;
    }
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    HMODULE probe = LoadLibraryW((folder + L"panel_probe.dll").c_str());
    auto hook = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(probe, "ProbeHook")));
    if (!hook) {
        std::fputs("probe_hook: no probe DLL\n", stderr);
        return 1;
    }
    HHOOK installed = SetWindowsHookExW(WH_GETMESSAGE, hook, probe, thread);
    if (!installed) {
        std::fputs("probe_hook: cannot hook the window's thread\n", stderr);
        return 1;
    }
    PostMessageW(window, RegisterWindowMessageW(L"KOVRA.Probe"), 0, 0);
    const ULONGLONG end = GetTickCount64() + 10000;
    while (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < end) Sleep(20);
    Sleep(100);  // the probe writes the file in one go; let it close it
    UnhookWindowsHookEx(installed);
    if (GetFileAttributesA(argv[2]) == INVALID_FILE_ATTRIBUTES) {
        std::fputs("probe_hook: the probe wrote nothing\n", stderr);
        return 1;
    }
    return 0;
}
