// Finding and driving another process's dialog window the way a person would: clicks, keys,
// closing. Radios are addressed by control id.
#pragma once

#include <windows.h>

#include <string>

// The first visible dialog window (class #32770) of process `processId`, waiting up to
// `timeoutMs` for it to appear; null if none does.
HWND waitForDialog(DWORD processId, const std::wstring& caption, DWORD timeoutMs = 15000);
// How many visible top-level windows the process has.
int visibleWindowCount(DWORD processId);

bool isChecked(HWND dialog, int id);
void click(HWND dialog, int id);
// A key as the dialog's message loop receives it from the keyboard: to the focused control.
void pressKey(HWND dialog, WORD virtualKey);

// Runs the probe DLL inside the process of `dialog` and gives what it wrote to `outFile`, the
// file that process's KOVRA_PROBE_OUT names.
std::string probeFromInside(HWND dialog, const std::wstring& outFile);

std::wstring windowText(HWND window);
std::wstring className(HWND window);

// Waits until `condition` holds, checking every 50 ms; false if `timeoutMs` passed first.
template <typename Condition>
bool waitUntil(Condition condition, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    while (!condition()) {
        if (GetTickCount64() > end) return false;
        Sleep(50);
    }
    return true;
}
