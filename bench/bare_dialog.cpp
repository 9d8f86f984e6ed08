// Baseline for the panel: the same template and the same device work with nothing but the
// Win32 dialog manager, so that the panel's cost over it is the cost of our framework.
#include <windows.h>

#include "DeviceLibrary.h"
#include "resource.h"

namespace {

// Each row is an input pin, then the IDs of the High and Low radios that show its level.
constexpr int kInputs[4][3] = {{12, IDC_GPI12_HIGH, IDC_GPI12_LOW}, {14, IDC_GPI14_HIGH, IDC_GPI14_LOW},
                               {16, IDC_GPI16_HIGH, IDC_GPI16_LOW}, {17, IDC_GPI17_HIGH, IDC_GPI17_LOW}};
// The output pins in the order of the output radio pairs: pair n (IDs IDC_GPO06_HIGH + 2n and + 2n
// + 1) drives kOutputPins[n].
constexpr int kOutputPins[4] = {6, 7, 10, 11};
// Shared by every read: each JETAGPI call writes its level here, and show reads it straight after.
std::uint8_t inputLevel = 0;

// Any nonzero level checks the High radio; the other radio of the pair is unchecked so only one
// shows.
void show(HWND dialog, int high, int low, std::uint8_t level) {
    SendDlgItemMessageW(dialog, level ? high : low, BM_SETCHECK, BST_CHECKED, 0);
    SendDlgItemMessageW(dialog, level ? low : high, BM_SETCHECK, BST_UNCHECKED, 0);
}

// Port 0 is read for inputs here and port 1 written for outputs. With outputsToo, row n's input
// level is also shown on output pair n. That is done only at start, so the timer's reads never
// overwrite a radio the user has clicked.
void readInputs(HWND dialog, bool outputsToo) {
    for (int row = 0; row < 4; ++row) {
        JETAGPI(0, std::uint8_t(kInputs[row][0]), &inputLevel);
        show(dialog, kInputs[row][1], kInputs[row][2], inputLevel);
        if (outputsToo) show(dialog, IDC_GPO06_HIGH + 2 * row, IDC_GPO06_LOW + 2 * row, inputLevel);
    }
}

INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            // The same system menu, icon and placement work as the panel's, done by hand.
            if (HMENU menu = GetSystemMenu(dialog, FALSE)) {
                wchar_t text[64];
                // A string longer than the 64-character buffer is cut short; a missing one (result
                // 0) adds neither the separator nor the item.
                if (LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, text, 64) > 0) {
                    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                    AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
                }
            }
            HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
            SendMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            SendMessageW(dialog, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
            RECT work{}, window{};
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            GetWindowRect(dialog, &window);
            // Centres the window on the work area without resizing it: x = (left + right - width)
            // / 2. For a work area of 0 to 1920 and a 400-wide dialog, x = 760.
            SetWindowPos(dialog, nullptr, (work.right + work.left - (window.right - window.left)) / 2,
                         (work.bottom + work.top - (window.bottom - window.top)) / 2, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            // The device is set up before the first read below; its result is not checked.
            JETAGPIOInit();
            // The input radios only display levels, so the whole ID range from IDC_GPI17_HIGH to
            // IDC_GPI12_LOW is disabled.
            for (int id = IDC_GPI17_HIGH; id <= IDC_GPI12_LOW; ++id) EnableWindow(GetDlgItem(dialog, id), FALSE);
            readInputs(dialog, true);
            // Timer 0 fires every 1000 ms and refreshes only the inputs.
            SetTimer(dialog, 0, 1000, nullptr);
            return TRUE;
        }
        case WM_TIMER:
            readInputs(dialog, false);
            return TRUE;
        case WM_CLOSE:
            KillTimer(dialog, 0);
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (id == IDOK || id == IDCANCEL) {
                EndDialog(dialog, id);
            } else if (HIWORD(wParam) == BN_CLICKED && id >= IDC_GPO06_HIGH && id <= IDC_GPO11_LOW) {
                // An even offset is a High radio, so level 1. For example, IDC_GPO06_HIGH + 5
                // gives offset 5, pin kOutputPins[2] = 10 and level 0.
                const int offset = id - IDC_GPO06_HIGH;
                JETAGPO(1, std::uint8_t(kOutputPins[offset / 2]), offset % 2 == 0 ? 1 : 0);
            }
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    // Blocks until EndDialog; the program returns 0 whatever the dialog returned.
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_KOVRA5120_GPIO_SAMPLE_DIALOG), nullptr, &dialogProc, 0);
    return 0;
}
