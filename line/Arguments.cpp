#include "Arguments.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

namespace line {

namespace {

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring fullPath(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
    return full;
}

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

// A file to write: its folder must be there and the name must not be a folder.
std::optional<std::wstring> outputFile(const std::wstring& text) {
    const std::wstring full = text.empty() ? L"" : fullPath(text);
    if (full.empty() || full.back() == L'\\' || full.back() == L'/') return {};
    const DWORD folder = GetFileAttributesW(folderOf(full).c_str());
    const DWORD file = GetFileAttributesW(full.c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY)) return {};
    if (file != INVALID_FILE_ATTRIBUTES && (file & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return full;
}

constexpr bool leapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int daysIn(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapYear(year) ? 29 : kDays[month - 1];
}

std::optional<std::wstring> environmentValue(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

}  // namespace

std::optional<std::string> calendarDate(const std::wstring& text) {
    if (text.size() != 10 || text[4] != L'-' || text[7] != L'-') return {};
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (text[i] < L'0' || text[i] > L'9') return {};
    }
    const int year = std::stoi(narrow(text.substr(0, 4))), month = std::stoi(narrow(text.substr(5, 2))),
              day = std::stoi(narrow(text.substr(8, 2)));
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysIn(year, month)) return {};
    return narrow(text);
}

std::string nextDay(const std::string& date) {
    int year = std::stoi(date.substr(0, 4)), month = std::stoi(date.substr(5, 2)), day = std::stoi(date.substr(8, 2)) + 1;
    if (day > daysIn(year, month)) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

std::optional<std::string> parseArguments(const std::vector<std::wstring>& argv, Arguments& arguments) {
    if (argv.empty()) return std::string("no command: report or upload");
    if (argv[0] == L"report") {
        arguments.command = Command::Report;
    } else if (argv[0] == L"upload") {
        arguments.command = Command::Upload;
    } else {
        return "unknown command '" + narrow(argv[0]) + "': report or upload";
    }
    const bool report = arguments.command == Command::Report;
    std::vector<std::wstring> seen;
    bool database = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::wstring& name = argv[i];
        const std::string shown = narrow(name);
        if (!report && !name.starts_with(L"--")) {
            const std::wstring full = fullPath(name);
            const DWORD attributes = full.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(full.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return "no such record file '" + shown + "'";
            }
            arguments.records.push_back(full);
            continue;
        }
        const bool known = name == L"--database" ||
                           (report && (name == L"--since" || name == L"--until" || name == L"--board-id" ||
                                       name == L"--html" || name == L"--json"));
        if (!known) return "unknown argument '" + shown + "' for " + (report ? "report" : "upload");
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) return shown + " given twice";
        seen.push_back(name);
        if (i + 1 >= argv.size()) return shown + " needs a value";
        const std::wstring& value = argv[++i];
        if (name == L"--database") {
            // The value is never shown: it may hold a password.
            if (value.empty()) return std::string("--database takes an ODBC connection string that is not empty");
            arguments.database = value;
            database = true;
        } else if (name == L"--since" || name == L"--until") {
            const std::optional<std::string> date = calendarDate(value);
            if (!date) return shown + " takes a date YYYY-MM-DD of the calendar, not '" + narrow(value) + "'";
            (name == L"--since" ? arguments.since : arguments.until) = *date;
        } else if (name == L"--board-id") {
            if (value.empty()) return std::string("--board-id takes a text that is not empty");
            arguments.boardId = value;
        } else {
            const std::optional<std::wstring> file = outputFile(value);
            if (!file) return shown + " takes a file in a folder that exists, not '" + narrow(value) + "'";
            (name == L"--html" ? arguments.html : arguments.json) = *file;
        }
    }
    if (!database) {
        const std::optional<std::wstring> variable = environmentValue(kDatabaseVariable);
        if (!variable || variable->empty()) return std::string("no database: --database CONNECTION or KOVRA5120_DATABASE");
        arguments.database = *variable;
    }
    if (!arguments.since.empty() && !arguments.until.empty() && arguments.since > arguments.until) {
        return "--since " + arguments.since + " is after --until " + arguments.until;
    }
    if (!arguments.html.empty() && arguments.html == arguments.json) return std::string("--html and --json name the same file");
    return std::nullopt;
}

}  // namespace line
