// CDialog: a modal dialog from its template, run by the system's modal loop with its owner disabled.
#include "Dialog.h"

#include <algorithm>
#include <cstring>

#include "PaintDC.h"
#include "WinApp.h"

namespace {

struct TemplatePlacement {
    bool found = false;
    DWORD style = 0;
    short x = 0, y = 0;
};

// Style and position as the template gives them, before the dialog manager has used them.
TemplatePlacement readTemplate(UINT templateId) {
    TemplatePlacement placement;
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(templateId), RT_DIALOG);
    const auto* bytes = resource ? static_cast<const BYTE*>(LockResource(LoadResource(module, resource))) : nullptr;
    if (!bytes) return placement;
    WORD version = 0, signature = 0;
    std::memcpy(&version, bytes, 2);
    std::memcpy(&signature, bytes + 2, 2);
    const bool extended = version == 1 && signature == 0xFFFF;  // DLGTEMPLATEEX
    std::memcpy(&placement.style, bytes + (extended ? 12 : 0), 4);
    std::memcpy(&placement.x, bytes + (extended ? 18 : 10), 2);
    std::memcpy(&placement.y, bytes + (extended ? 20 : 12), 2);
    placement.found = true;
    return placement;
}

}  // namespace

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

INT_PTR CDialog::DoModal() {
    HWND owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    if (!owner) {
        CWnd* main = AfxGetMainWnd();
        if (main && main != this && IsWindow(main->GetSafeHwnd())) owner = main->GetSafeHwnd();
    }
    return DialogBoxParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_nIDTemplate), owner, &CDialog::DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hWnd, UINT message, WPARAM, LPARAM lParam) {
    // Only initialisation arrives here as our own: from then on the window's messages go
    // through the maps first and reach this procedure only as the dialog manager's default.
    if (message != WM_INITDIALOG) return FALSE;
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    dialog->Attach(hWnd);
    RECT before{};
    GetWindowRect(hWnd, &before);
    const BOOL result = dialog->OnInitDialog();
    dialog->PlaceAfterInit(before);
    return result;
}

void CDialog::PlaceAfterInit(const RECT& before) {
    const TemplatePlacement placement = readTemplate(m_nIDTemplate);
    RECT now{};
    GetWindowRect(m_hWnd, &now);
    const bool unplaced = placement.found && placement.x == 0 && placement.y == 0 &&
                          !(placement.style & (DS_CENTER | DS_CENTERMOUSE | DS_ABSALIGN)) &&
                          !IsWindowVisible(m_hWnd) && EqualRect(&before, &now);
    if (!unplaced) return;

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& work = monitor.rcWork;
    RECT over = work;
    if (HWND owner = GetWindow(m_hWnd, GW_OWNER)) GetWindowRect(owner, &over);

    const LONG width = now.right - now.left, height = now.bottom - now.top;
    LONG x = over.left + (over.right - over.left - width) / 2;
    LONG y = over.top + (over.bottom - over.top - height) / 2;
    // Over an owner near the edge, stay inside the work area.
    x = std::max(work.left, std::min(x, work.right - width));
    y = std::max(work.top, std::min(y, work.bottom - height));
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CDialog::OnInitDialog() { return TRUE; }

BOOL CDialog::UpdateData(BOOL) { return TRUE; }

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnPaint() {
    CPaintDC dc(this);
    Default();
}
