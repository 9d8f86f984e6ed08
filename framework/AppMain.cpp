// The framework's entry point for windowed programs: the application object already exists,
// built during static initialisation.
#include "WinApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    return app->InitInstance() ? app->Run() : app->ExitInstance();
}
