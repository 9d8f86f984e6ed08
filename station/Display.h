// What the station shows: one line per passed cycle and the verdict, and, on a console only, a
// status line of the cycle and phase under way that the next line overwrites.
#pragma once

#include <windows.h>

#include <string>

[[gnu::format(printf, 1, 2)]] void print(const char* format, ...);
// One line on stderr, after the program's name.
void warn(const std::string& line);
std::string duration(ULONGLONG ms);     // "0 min 17 s", "1 h 2 min 3 s"
std::string cyclesText(long count);     // "1 cycle", "2 cycles"

class Display {
public:
    Display();
    void line(const std::string& text);
    void status(const std::string& text);

private:
    void clear();
    bool m_console = false, m_shown = false;
};
