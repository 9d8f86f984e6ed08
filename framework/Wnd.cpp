// CWnd: a window, its subclassed procedure and the route of each message through the maps.
#include "Wnd.h"

#include "WinApp.h"

namespace {

// The message each nesting level of AfxWndProc is handling, for Default().
thread_local MSG t_currentMessage{};

}  // namespace

void CWnd::Attach(HWND hWnd) {
    m_hWnd = hWnd;
    // The window's user data, not a window property: it is read on every message, and a
    // property lookup costs a round trip to the window server under Wine.
    SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_pfnSuper = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::AfxWndProc)));
}

LRESULT CWnd::Default() {
    const MSG& current = t_currentMessage;
    return CallWindowProcW(m_pfnSuper, m_hWnd, current.message, current.wParam, current.lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
    const UINT id = message == WM_COMMAND ? LOWORD(wParam) : 0;
    if (const AFX_MSGMAP_ENTRY* entry = FindMessageEntry(message, code, id)) {
        return entry->handler(*this, wParam, lParam);
    }
    // A command no window handles goes on to the application, as Help does.
    if (message == WM_COMMAND) {
        if (CWinApp* app = AfxGetApp(); app && app->OnCmdMsg(id, code)) return 0;
    }
    return Default();
}

LRESULT CALLBACK CWnd::AfxWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CWnd*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hWnd, message, wParam, lParam);

    const MSG outer = t_currentMessage;
    t_currentMessage = MSG{hWnd, message, wParam, lParam, 0, {}};
    LRESULT result = 0;
    if (message == WM_NCDESTROY) {
        // The window is going: give it back its own procedure and let go of it.
        SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(self->m_pfnSuper));
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, 0);
        result = CallWindowProcW(self->m_pfnSuper, hWnd, message, wParam, lParam);
        self->m_hWnd = nullptr;
    } else {
        result = self->WindowProc(message, wParam, lParam);
    }
    t_currentMessage = outer;
    return result;
}
