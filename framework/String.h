// CString: the framework's string, as far as the kit uses it: text loaded from the string table.
// It owns a copy, because strings in the table carry no terminating zero.
#pragma once

#include <windows.h>

class CString {
public:
    CString() = default;
    ~CString();
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;

    // Reads string `id` from the program's resources; leaves the string empty and returns FALSE
    // if no resource holds it.
    BOOL LoadString(UINT id);

    bool IsEmpty() const { return m_length == 0; }
    operator LPCWSTR() const { return m_text ? m_text : L""; }

private:
    wchar_t* m_text = nullptr;  // from the process heap, zero-terminated
    int m_length = 0;
};
