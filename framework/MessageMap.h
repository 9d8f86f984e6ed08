// Message maps: a constexpr table per class of (message, notification code, control id, handler),
// chained explicitly to the base class's table. Each handler is entered through a small template
// that knows its signature, so a handler of the wrong type does not compile.
#pragma once

#include <windows.h>

class CCmdTarget;

using AFX_PMSG = LRESULT (*)(CCmdTarget& target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT message;      // WM_xxx
    UINT code;         // for WM_COMMAND: the notification code (BN_CLICKED, or 0 for a command)
    UINT id;           // for WM_COMMAND: the control or command id
    AFX_PMSG handler;  // null ends the table
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*base)();  // null at the root
    const AFX_MSGMAP_ENTRY* entries;
};

namespace afx {

// One specialisation per handler signature the kit's dialogs use.
template <auto Handler>
struct Call;

template <class T, void (T::*Handler)()>
struct Call<Handler> {  // OnClose, OnPaint, command and click handlers
    static LRESULT invoke(CCmdTarget& target, WPARAM, LPARAM) {
        (static_cast<T&>(target).*Handler)();
        return 0;
    }
};
template <class T, void (T::*Handler)(UINT_PTR)>
struct Call<Handler> {  // OnTimer(timer id)
    static LRESULT invoke(CCmdTarget& target, WPARAM wParam, LPARAM) {
        (static_cast<T&>(target).*Handler)(wParam);
        return 0;
    }
};
template <class T, void (T::*Handler)(UINT, LPARAM)>
struct Call<Handler> {  // OnSysCommand(command id, lParam)
    static LRESULT invoke(CCmdTarget& target, WPARAM wParam, LPARAM lParam) {
        (static_cast<T&>(target).*Handler)(static_cast<UINT>(wParam), lParam);
        return 0;
    }
};
template <class T, HCURSOR (T::*Handler)()>
struct Call<Handler> {  // OnQueryDragIcon
    static LRESULT invoke(CCmdTarget& target, WPARAM, LPARAM) {
        return reinterpret_cast<LRESULT>((static_cast<T&>(target).*Handler)());
    }
};

}  // namespace afx

#define DECLARE_MESSAGE_MAP()                                 \
protected:                                                    \
    static const AFX_MSGMAP* GetThisMessageMap();             \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }   \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                   \
        using ThisClass [[maybe_unused]] = theClass;                                    \
        using TheBaseClass = baseClass;                                                 \
        static constexpr AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                                               \
            {0, 0, 0, nullptr}};                                                        \
        static constexpr AFX_MSGMAP map{&TheBaseClass::GetThisMessageMap, entries};     \
        return &map;                                                                    \
    }

#define AFX_ENTRY(message, code, id, handler) {message, code, UINT(id), &afx::Call<handler>::invoke},

#define ON_COMMAND(id, handler) AFX_ENTRY(WM_COMMAND, 0, id, handler)
#define ON_BN_CLICKED(id, handler) AFX_ENTRY(WM_COMMAND, BN_CLICKED, id, handler)
#define ON_WM_CLOSE() AFX_ENTRY(WM_CLOSE, 0, 0, &ThisClass::OnClose)
#define ON_WM_TIMER() AFX_ENTRY(WM_TIMER, 0, 0, &ThisClass::OnTimer)
#define ON_WM_PAINT() AFX_ENTRY(WM_PAINT, 0, 0, &ThisClass::OnPaint)
#define ON_WM_SYSCOMMAND() AFX_ENTRY(WM_SYSCOMMAND, 0, 0, &ThisClass::OnSysCommand)
#define ON_WM_QUERYDRAGICON() AFX_ENTRY(WM_QUERYDRAGICON, 0, 0, &ThisClass::OnQueryDragIcon)
