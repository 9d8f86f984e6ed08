#include "PaintDC.h"
#include "String.h"
#include "WinApp.h"
#include "Wnd.h"

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window->GetSafeHwnd()), m_hDC(BeginPaint(m_hWnd, &m_ps)) {}

CPaintDC::~CPaintDC() { EndPaint(m_hWnd, &m_ps); }

BOOL CString::LoadString(UINT id) {
    // With no buffer, LoadStringW gives the string where it lies in the resources.
    const wchar_t* text = nullptr;
    const int length = ::LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    m_text.assign(length > 0 && text ? text : L"", length > 0 ? length : 0);
    return length > 0;
}
