// The framework's small GDI and text helpers: CPaintDC's paint bracket and CString's strings from the
// resources.
#include "PaintDC.h"
#include "String.h"
#include "WinApp.h"
#include "Wnd.h"

CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window->GetSafeHwnd()), m_hDC(BeginPaint(m_hWnd, &m_ps)) {}

CPaintDC::~CPaintDC() { EndPaint(m_hWnd, &m_ps); }

CString::~CString() {
    if (m_text) HeapFree(GetProcessHeap(), 0, m_text);
}

BOOL CString::LoadString(UINT id) {
    if (m_text) HeapFree(GetProcessHeap(), 0, m_text);
    m_text = nullptr;
    m_length = 0;
    // With no buffer, LoadStringW gives the string where it lies in the resources.
    const wchar_t* text = nullptr;
    const int length = ::LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    if (length <= 0 || !text) return FALSE;
    m_text = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(wchar_t)));
    if (!m_text) return FALSE;
    CopyMemory(m_text, text, length * sizeof(wchar_t));
    m_text[length] = L'\0';
    m_length = length;
    return TRUE;
}
