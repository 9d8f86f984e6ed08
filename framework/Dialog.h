// CDialog: a modal dialog built from a dialog template. DoModal runs it with the system's modal
// loop, owned by the given parent or else by the application's main window, which stays
// disabled while it runs. OK and Cancel end it; OnInitDialog prepares it.
#pragma once

#include "Wnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);

    // The value given to EndDialog, or -1 if the dialog could not be created.
    virtual INT_PTR DoModal();
    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
    // No dialog of this kit exchanges data with its controls, so there is nothing to move.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

protected:
    // Once the window and its controls exist. TRUE leaves the focus to the dialog manager.
    virtual BOOL OnInitDialog();
    virtual void OnOK();      // IDOK, also Enter
    virtual void OnCancel();  // IDCANCEL, also Escape and WM_CLOSE
    // The dialog has no windowless controls to paint: the dialog manager paints it.
    void OnPaint();

    DECLARE_MESSAGE_MAP()

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    // Centres a window that its template put at (0, 0) and its initialisation left where it was.
    void PlaceAfterInit(const RECT& before);

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
};
