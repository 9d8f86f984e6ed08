// CWinApp: the one application object, its InitInstance and its message loop.
#include "WinApp.h"

#include "Wnd.h"

namespace {
CWinApp* theApp = nullptr;
}

// The most recently constructed object is the one AfxGetApp returns, until any destructor sets it
// back to null.
CWinApp::CWinApp() { theApp = this; }
CWinApp::~CWinApp() { theApp = nullptr; }

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run() {
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on failure; testing for more than 0 ends the loop on
    // either, and ExitInstance then supplies the exit code.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return ExitInstance();
}

int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return theApp; }
CWnd* AfxGetMainWnd() { return theApp ? theApp->m_pMainWnd : nullptr; }
HINSTANCE AfxGetResourceHandle() { return GetModuleHandleW(nullptr); }
