// Opens the running panel's About box, as its system-menu entry does; for screenshots.
#include <windows.h>

#include <cstdio>

int main() {
    HWND panel = FindWindowW(L"#32770", L"KOVRA-5120__GPIO_Sample");
    if (!panel) {
        std::fprintf(stderr, "open_about: no panel window is open\n");
        return 1;
    }
    PostMessageW(panel, WM_SYSCOMMAND, 0x0010, 0);
    return 0;
}
