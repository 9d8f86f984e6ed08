// The panel's dialog template as it must be: its 25 controls, in order, as the dialog manager
// creates them. The window tests and the resource tests both hold the program to it.
#pragma once

#include <windows.h>

// One control of the template: its id (-1 for the labels, which no test addresses by id), window
// class, caption, position and size in dialog units, and style bits.
struct Control {
    int id;
    const wchar_t* className;
    const wchar_t* text;
    int x, y, cx, cy;
    DWORD style;
};
// A label or High radio with WS_GROUP starts a group, so each Low radio joins only its own row's
// High. Auto radio buttons uncheck the others in their group, so a row's pair exclude each other
// without touching other rows.
inline constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
inline constexpr DWORD kHigh = WS_CHILD | WS_VISIBLE | WS_GROUP | BS_AUTORADIOBUTTON;
inline constexpr DWORD kLow = WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON;
// Creation order, not screen order: left GPO rows and right GPI rows alternate. Update (1016)
// comes 13th, after the first eight radios. It has WS_TABSTOP but no WS_VISIBLE, so it is created
// hidden.
inline constexpr Control kControls[] = {
    {-1, L"Static", L"GPO_06:", 12, 8, 30, 8, kLabel},     {-1, L"Static", L"GPO_07:", 12, 26, 30, 8, kLabel},
    {-1, L"Static", L"GPI_17:", 161, 62, 27, 8, kLabel},   {-1, L"Static", L"GPI_16:", 161, 44, 27, 8, kLabel},
    {1000, L"Button", L"High", 48, 7, 30, 10, kHigh},      {1001, L"Button", L"Low", 84, 7, 29, 10, kLow},
    {1002, L"Button", L"High", 48, 25, 30, 10, kHigh},     {1003, L"Button", L"Low", 84, 25, 29, 10, kLow},
    {1008, L"Button", L"High", 191, 61, 30, 10, kHigh},    {1009, L"Button", L"Low", 227, 61, 29, 10, kLow},
    {1010, L"Button", L"High", 191, 43, 30, 10, kHigh},    {1011, L"Button", L"Low", 227, 43, 29, 10, kLow},
    {1016, L"Button", L"Update", 114, 81, 42, 16, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON},
    {-1, L"Static", L"GPO_10:", 12, 44, 30, 8, kLabel},    {-1, L"Static", L"GPO_11:", 12, 62, 30, 8, kLabel},
    {-1, L"Static", L"GPI_14:", 161, 26, 27, 8, kLabel},   {-1, L"Static", L"GPI_12:", 161, 9, 27, 8, kLabel},
    {1004, L"Button", L"High", 48, 43, 30, 10, kHigh},     {1005, L"Button", L"Low", 84, 43, 29, 10, kLow},
    {1006, L"Button", L"High", 48, 61, 30, 10, kHigh},     {1007, L"Button", L"Low", 84, 61, 29, 10, kLow},
    {1012, L"Button", L"High", 191, 25, 30, 10, kHigh},    {1013, L"Button", L"Low", 227, 25, 29, 10, kLow},
    {1014, L"Button", L"High", 191, 8, 30, 10, kHigh},     {1015, L"Button", L"Low", 227, 8, 29, 10, kLow},
};

