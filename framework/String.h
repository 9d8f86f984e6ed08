// CString: the framework's string, as far as the kit uses it: text loaded from the string table.
#pragma once

#include <windows.h>

#include <string>

class CString {
public:
    // Reads string `id` from the program's resources; leaves the string empty and returns FALSE
    // if no resource holds it.
    BOOL LoadString(UINT id);

    bool IsEmpty() const { return m_text.empty(); }
    operator LPCWSTR() const { return m_text.c_str(); }

private:
    std::wstring m_text;
};
