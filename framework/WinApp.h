// CWinApp: the one application object, a global of the program. The framework's entry point
// calls its InitInstance; FALSE ends the process, TRUE runs the message loop until WM_QUIT.
#pragma once

#include "CmdTarget.h"

class CWnd;

inline constexpr UINT ID_HELP = 0xE146;  // 57670, the framework's Help command

class CWinApp : public CCmdTarget {
public:
    CWinApp();
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();

    // Help command: the kit has no help content, so there is nothing to show.
    void OnHelp() {}

    CWnd* m_pMainWnd = nullptr;
};

// CWinAppEx adds nothing the kit uses beyond remembering its resource smart-update flag.
class CWinAppEx : public CWinApp {
public:
    explicit CWinAppEx(BOOL resourceSmartUpdate = FALSE) : m_bResourceSmartUpdate(resourceSmartUpdate) {}

protected:
    BOOL m_bResourceSmartUpdate;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
// The module that holds the program's resources: the program file itself.
HINSTANCE AfxGetResourceHandle();
// ActiveX control hosting. No window of this kit hosts such a control, so there is nothing to
// set up; start-up still calls it at the point where the pattern does.
inline BOOL AfxEnableControlContainer() { return TRUE; }
