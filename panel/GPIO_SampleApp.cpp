// The panel program's application object: it runs the panel as a modal dialog, then lets the process end.
#include "GPIO_SampleApp.h"

#include "GPIO_SampleDlg.h"

BEGIN_MESSAGE_MAP(C_GPIO_SampleApp, CWinAppEx)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

C_GPIO_SampleApp::C_GPIO_SampleApp() : CWinAppEx(TRUE) {}

C_GPIO_SampleApp::~C_GPIO_SampleApp() = default;

// The one application object.
C_GPIO_SampleApp theApp;

BOOL C_GPIO_SampleApp::InitInstance() {
    AfxEnableControlContainer();

    C_GPIO_SampleDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;  // the panel goes with this scope

    // The panel has ended: no message loop of our own, the process ends.
    return FALSE;
}
