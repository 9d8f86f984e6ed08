// The panel program's application object: its start-up runs the panel and ends the process.
#pragma once

#include "afxwin.h"

class C_GPIO_SampleApp : public CWinAppEx {
public:
    C_GPIO_SampleApp();
    ~C_GPIO_SampleApp() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};
