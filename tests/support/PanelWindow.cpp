// Finding, driving and checking dialog windows through Win32, as a person would.
#include "PanelWindow.h"

#include "ChildProcess.h"
#include "TestBoard.h"

namespace {

// Shared with visitWindow through EnumWindows' LPARAM. `found` keeps the first match and is never
// reset, so a poll that sees it ends the wait. `visible` adds up across every enumeration made
// with the same Search.
struct Search {
    DWORD processId;
    const std::wstring* caption;
    HWND found = nullptr;
    int visible = 0;
};

// Always returns TRUE, so every top-level window is visited. Windows of other processes and hidden
// ones are skipped. A null caption only counts.
BOOL CALLBACK visitWindow(HWND window, LPARAM parameter) {
    auto& search = *reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.processId || !IsWindowVisible(window)) return TRUE;
    ++search.visible;
    // Only a dialog-class window whose caption matches exactly, character for character, is taken.
    if (!search.found && search.caption && className(window) == L"#32770" && windowText(window) == *search.caption) {
        search.found = window;
    }
    return TRUE;
}

}  // namespace

// Re-enumerates every 50 ms until a match appears or `timeoutMs` passes; then `found` is still
// null.
HWND waitForDialog(DWORD processId, const std::wstring& caption, DWORD timeoutMs) {
    Search search{processId, &caption};
    waitUntil([&] {
        EnumWindows(&visitWindow, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    }, timeoutMs);
    return search.found;
}

int visibleWindowCount(DWORD processId) {
    Search search{processId, nullptr};
    EnumWindows(&visitWindow, reinterpret_cast<LPARAM>(&search));
    return search.visible;
}

bool isChecked(HWND dialog, int id) { return SendMessageW(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

void click(HWND dialog, int id) { SendMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// Posted, not sent, so this returns before the dialog handles the key. The lParam of 1 gives a
// repeat count of 1; 0xC0000001 also sets the previous-state and transition bits a key-up carries.
void pressKey(HWND dialog, WORD virtualKey) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info);
    HWND target = info.hwndFocus ? info.hwndFocus : dialog;
    PostMessageW(target, WM_KEYDOWN, virtualKey, 1);
    PostMessageW(target, WM_KEYUP, virtualKey, 0xC0000001);
}

// Text beyond 255 characters is cut off; a failed call gives an empty string.
std::wstring windowText(HWND window) {
    wchar_t text[256];
    const int length = GetWindowTextW(window, text, 256);
    return std::wstring(text, length > 0 ? length : 0);
}

std::wstring className(HWND window) {
    wchar_t name[64];
    const int length = GetClassNameW(window, name, 64);
    return std::wstring(name, length > 0 ? length : 0);
}

// The old file is deleted first, so output from an earlier probe can't be read as this one's. The
// helper gets the handle in decimal and has 20 s. A nonzero exit gives an explanation in place of
// facts; if nothing was written, the result is empty.
std::string probeFromInside(HWND dialog, const std::wstring& outFile) {
    DeleteFileW(outFile.c_str());
    // Window handles are 32-bit values in every process, whatever its machine.
    ChildProcess hook(L"probe_hook.exe", {std::to_wstring(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(dialog))),
                                          outFile});
    if (hook.finish(20000) != 0) return "the probe did not run: " + hook.errors();
    return readFile(outFile);
}
