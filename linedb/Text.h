// Text and time as the line's database, its records and its programs exchange them: UTF-8 in
// files and JSON, UTF-16 in Win32 and ODBC's wide calls, and one form of a UTC time.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

std::string utf8(std::wstring_view text);
// utf8(text) into `out`, in the capacity it has: a row's cells, converted one after another.
void assignUtf8(std::string& out, std::wstring_view text);
std::wstring wide(std::string_view utf8Text);
// The text in upper case, as a connection string's keys and driver names are compared.
std::wstring upper(std::wstring_view text);

// 2026-12-17T01:55:25Z; readIsoTime takes only that form.
std::string isoTime(const SYSTEMTIME& time);
std::optional<SYSTEMTIME> readIsoTime(std::string_view text);

// `text` made safe to stand in HTML or XML text and in a quoted attribute value: the five
// characters markup gives meaning to as references. For XML (the JUnit report), CR, LF and tab
// go as references too, so that a reader keeps them (a parser folds a bare CR LF into LF, and a
// line break in an attribute into a space), and the other control characters, which XML 1.0
// cannot carry at all, as '?'. HTML keeps them as they stand: a page shows a screen's line breaks.
enum class Markup { Html, Xml };
std::string markupText(std::string_view text, Markup markup);
