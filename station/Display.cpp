// The station's console lines, flushed as they are printed.
#include "Display.h"

#include <cstdarg>
#include <cstdio>

// Flushed after each write, so lines reach a pipe or file at once, not when a buffer fills.
void print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vprintf(format, arguments);
    va_end(arguments);
    std::fflush(stdout);  // a station logs us live, and may end us at any moment
}

void warn(const std::string& line) { std::fprintf(stderr, "KOVRA5120_GPIO_Station: %s\n", line.c_str()); }

// Truncates to whole seconds. 3723456 ms is 3723 s, shown as "1 h 2 min 3 s"; under an hour the
// minutes run up to 59.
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

Display::Display() {
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle. With redirected output status() does
    // nothing and only whole lines are printed.
    m_console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode);
}

void Display::line(const std::string& text) {
    clear();
    print("%s\n", text.c_str());
}

void Display::status(const std::string& text) {
    if (!m_console) return;
    clear();
    // Cut to 78 characters, so that clear's 78 spaces blank all of it.
    print("%.78s", text.c_str());
    m_shown = true;
}

void Display::clear() {
    // Carriage return, 78 spaces, carriage return: the cursor is left at the start of a blank
    // line.
    if (m_shown) print("\r%78s\r", "");
    m_shown = false;
}
