// The conversions between UTF-8 and UTF-16, and the kit's one form of a time.
#include "Text.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>

void assignUtf8(std::string& out, std::wstring_view text) {
    // Most texts of the line's rows are ASCII (ids, numbers, times): copied as they stand, into
    // the capacity `out` has, without the two calls a conversion takes.
    if (std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; })) {
        out.resize(text.size());
        std::transform(text.begin(), text.end(), out.begin(), [](wchar_t c) { return char(c); });
        return;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    out.resize(std::size_t(size));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
}

std::string utf8(std::wstring_view text) {
    std::string out;
    assignUtf8(out, text);
    return out;
}

std::wstring upper(std::wstring_view text) {
    std::wstring out(text);
    for (wchar_t& c : out) c = wchar_t(std::towupper(c));
    return out;
}

std::wstring wide(std::string_view utf8Text) {
    if (utf8Text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), int(utf8Text.size()), nullptr, 0);
    std::wstring out(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8Text.data(), int(utf8Text.size()), out.data(), size);
    return out;
}

std::string isoTime(const SYSTEMTIME& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", time.wYear, time.wMonth, time.wDay,
                  time.wHour, time.wMinute, time.wSecond);
    return text;
}

std::optional<SYSTEMTIME> readIsoTime(std::string_view text) {
    if (text.size() != 20) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char wanted = "dddd-dd-ddTdd:dd:ddZ"[i];
        if (wanted == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != wanted) return std::nullopt;
    }
    const auto field = [&](std::size_t at, std::size_t digits) {
        WORD value = 0;
        for (std::size_t i = at; i < at + digits; ++i) value = WORD(value * 10 + (text[i] - '0'));
        return value;
    };
    SYSTEMTIME time{};
    time.wYear = field(0, 4);
    time.wMonth = field(5, 2);
    time.wDay = field(8, 2);
    time.wHour = field(11, 2);
    time.wMinute = field(14, 2);
    time.wSecond = field(17, 2);
    // A day or an hour that does not exist is no time. Wine's SystemTimeToFileTime takes
    // February 29th of a year that has none: the time must come back as it went in.
    FILETIME check;
    SYSTEMTIME back{};
    if (!SystemTimeToFileTime(&time, &check) || !FileTimeToSystemTime(&check, &back) || back.wYear != time.wYear ||
        back.wMonth != time.wMonth || back.wDay != time.wDay || back.wHour != time.wHour) {
        return std::nullopt;
    }
    return time;
}


std::string markupText(std::string_view text, Markup markup) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\'': out += "&#39;"; continue;
        default: break;
        }
        if (markup == Markup::Html || (unsigned char)c >= 0x20) {
            out += c;
        } else if (c == '\r') {
            out += "&#13;";
        } else if (c == '\n') {
            out += "&#10;";
        } else if (c == '\t') {
            out += "&#9;";
        } else {
            out += '?';
        }
    }
    return out;
}
