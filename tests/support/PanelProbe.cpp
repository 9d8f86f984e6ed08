// A test-only hook DLL. Hooked into the panel's thread, it answers the registered message
// "KOVRA.Probe" from inside the panel's process, where Wine lets a window's system menu, icons
// and dialog units be read, and writes what it finds to the file named by KOVRA_PROBE_OUT, one
// fact a line.
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::string narrow(const wchar_t* text) {
    std::string result;
    for (; *text; ++text) result += *text < 0x80 ? char(*text) : '?';
    return result;
}

void probe(HWND window) {
    std::string facts;
    char line[512];
    HMENU menu = GetSystemMenu(window, FALSE);
    const int count = menu ? GetMenuItemCount(menu) : -1;
    std::snprintf(line, sizeof line, "items %d\n", count);
    facts += line;
    for (int i = 0; i < count; ++i) {
        wchar_t text[256] = L"";
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_STATE;
        item.dwTypeData = text;
        item.cch = 256;
        GetMenuItemInfoW(menu, i, TRUE, &item);
        std::snprintf(line, sizeof line, "item %d %s %u %s\n", i, (item.fType & MFT_SEPARATOR) ? "separator" : "string",
                      item.wID, narrow(text).c_str());
        facts += line;
    }
    const HICON expected = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(128));
    const auto big = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0));
    const auto small = reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_SMALL, 0));
    const auto drag = reinterpret_cast<HICON>(SendMessageW(window, WM_QUERYDRAGICON, 0, 0));
    std::snprintf(line, sizeof line, "icon %d big %d small %d drag %d\n", expected != nullptr, big == expected,
                  small == expected, drag == expected);
    facts += line;

    // Whether the side-by-side comctl32 version 6 is loaded, as it is where the manifest's
    // Common-Controls entry was honoured (its folder names the assembly and its version).
    bool commonControls6 = false;
    HMODULE modules[512];
    DWORD size = 0;
    K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &size);
    for (DWORD i = 0; i < size / sizeof(HMODULE) && i < 512; ++i) {
        wchar_t file[MAX_PATH] = L"";
        GetModuleFileNameW(modules[i], file, MAX_PATH);
        CharLowerW(file);
        if (wcsstr(file, L"_microsoft.windows.common-controls_6595b64144ccf1df_6.") && wcsstr(file, L"\\comctl32.dll")) {
            commonControls6 = true;
        }
    }
    std::snprintf(line, sizeof line, "comctl32 v6 %d\n", commonControls6);
    facts += line;

    // The pixels of 4 dialog units across and 8 down, in the font Wine found for the dialog's
    // (they differ by machine, with the fonts installed): only the dialog's own process can ask.
    RECT units{0, 0, 4, 8};
    MapDialogRect(window, &units);
    std::snprintf(line, sizeof line, "units %ld %ld\n", units.right, units.bottom);
    facts += line;

    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"KOVRA_PROBE_OUT", path, MAX_PATH)) return;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, facts.data(), DWORD(facts.size()), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK ProbeHook(int code, WPARAM wParam, LPARAM lParam) {
    static const UINT probeMessage = RegisterWindowMessageW(L"KOVRA.Probe");
    auto* message = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && wParam == PM_REMOVE && message->message == probeMessage) {
        probe(message->hwnd);
        message->message = WM_NULL;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
