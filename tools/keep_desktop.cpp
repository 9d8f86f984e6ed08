// Keeps the Wine prefix's desktop up for as long as its standard input stays open; wine-run
// --server starts it with nothing of a caller's. Wine starts the desktop's process on demand
// from the first process that needs the desktop's window, hands it that process's standard
// error, and ends it once no process uses the desktop: started from a test, it held the test's
// pipe open until every other window of the run had closed. Asked for here, the desktop comes
// from this process, whose standard streams lead nowhere, and lasts while it waits.
#include <windows.h>

#include <cstdio>

int main() {
    if (!GetDesktopWindow()) return 1;  // returns once the desktop's process is up
    std::fputs("up\n", stdout);
    std::fflush(stdout);  // wine-run waits for this line
    char buffer[64];
    DWORD size = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &size, nullptr) && size > 0) {
    }
    return 0;
}
