// A loopback test that stops: it shows one passed cycle and the title of the next, then shows
// nothing more and never ends. The station tests run it in place of the kit's console program.
#include <windows.h>

#include <cstdio>

int main() {
    const char* screens =
        "[KOVRA-5120] Auto test GPI and GPO, Test times = 1\n"
        "======================================================\n"
        "Set Low for all of GPO\nCheck all GPI value = 0\n=========================\n"
        "GPI 12 = 0\nGPI 14 = 0\nGPI 16 = 0\nGPI 17 = 0\n"
        "\nSet High for all of GPO\nCheck all GPI value = 1\n=========================\n"
        "GPI 12 = 1\nGPI 14 = 1\nGPI 16 = 1\nGPI 17 = 1\n"
        "[KOVRA-5120] Auto test GPI and GPO, Test times = 2\n"
        "======================================================\n";
    std::fputs(screens, stdout);
    std::fflush(stdout);
    Sleep(INFINITE);
}
