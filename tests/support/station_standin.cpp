// A loopback test that stops: it shows one passed cycle and the title of the next, then shows
// nothing more and never ends. The station tests run it in place of the kit's console program.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "LoopbackScreens.h"

int main() {
    // The screens are written as they reach a pipe, CR LF and all: no text mode on the way.
    _setmode(_fileno(stdout), _O_BINARY);
    const std::string text = screens::title(1) + screens::kPassedCycle + screens::title(2);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    Sleep(INFINITE);
}
