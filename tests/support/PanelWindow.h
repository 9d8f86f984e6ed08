// Finding, driving and checking dialog windows, also another process's, the way a person
// would: clicks, keys, closing, where a window stands. Radios are addressed by control id.
#pragma once

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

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

// `inner` is centred over `outer`, to the pixel.
inline void expectCentredOver(const RECT& inner, const RECT& outer) {
    EXPECT_NEAR((inner.left + inner.right) / 2, (outer.left + outer.right) / 2, 1);
    EXPECT_NEAR((inner.top + inner.bottom) / 2, (outer.top + outer.bottom) / 2, 1);
}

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
