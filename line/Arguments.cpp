// The line program's command line read into what to do, against which database, for which period.
#include "Arguments.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "Odbc.h"
#include "Schema.h"
#include "Text.h"
#include "WholeFile.h"

namespace line {

// A day of the calendar, as the record's times are read: February 30th is none.
std::optional<std::string> calendarDate(const std::wstring& text) {
    const std::string date = utf8(text);
    if (date.size() != 10 || !readIsoTime(date + "T00:00:00Z")) return std::nullopt;
    return date;
}

namespace {

// HOST:PORT of --listen: an address in numbers (the server binds to it; a name would have to be
// looked up), IPv6 in brackets. Checked as an address when the server binds.
bool listenAddress(const std::string& text, std::string& host, unsigned short& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string address = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    if (address.front() == '[') {
        if (address.size() < 3 || address.back() != ']') return false;
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
        return false;
    }
    if (address.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos) return false;
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const long number = std::atol(digits.c_str());
    if (number < 1 || number > 65535) return false;
    host = address;
    port = static_cast<unsigned short>(number);
    return true;
}

}  // namespace

std::optional<std::string> parseArguments(const std::vector<std::wstring>& argv, Arguments& arguments) {
    if (argv.empty()) return std::string("no command: report, upload, schema or serve");
    if (argv[0] == L"report") {
        arguments.command = Command::Report;
    } else if (argv[0] == L"upload") {
        arguments.command = Command::Upload;
    } else if (argv[0] == L"schema") {
        arguments.command = Command::Schema;
    } else if (argv[0] == L"serve") {
        arguments.command = Command::Serve;
    } else {
        return "unknown command '" + utf8(argv[0]) + "': report, upload, schema or serve";
    }
    const bool report = arguments.command == Command::Report;
    const bool schema = arguments.command == Command::Schema;
    const bool serve = arguments.command == Command::Serve;
    std::vector<std::wstring> seen;
    bool database = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::wstring& name = argv[i];
        const std::string shown = utf8(name);
        if (arguments.command == Command::Upload && !name.starts_with(L"--")) {
            const std::wstring full = fullPath(name);
            const DWORD attributes = full.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(full.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                return "no such record file '" + shown + "'";
            }
            arguments.records.push_back(full);
            continue;
        }
        const wchar_t* const* selecting = std::find(std::begin(kSelectingLabels), std::end(kSelectingLabels), name);
        const bool known = name == L"--database" ||
                           (report && (name == L"--since" || name == L"--until" || name == L"--board-id" ||
                                       name == L"--html" || name == L"--json" || name == L"--group-by" ||
                                       selecting != std::end(kSelectingLabels))) ||
                           (schema && (name == L"--dbms" || name == L"--from")) || (serve && name == L"--listen");
        if (!known) return "unknown argument '" + shown + "' for " + utf8(argv[0]);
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
            if (!date) return shown + " takes a date YYYY-MM-DD of the calendar, not '" + utf8(value) + "'";
            (name == L"--since" ? arguments.since : arguments.until) = *date;
        } else if (name == L"--dbms") {
            if (!linedb::dialectNamed(value)) return "--dbms takes " + std::string(linedb::dialectNames()) + ", not '" + utf8(value) + "'";
            arguments.dbms = value;
        } else if (name == L"--from") {
            const std::string text = utf8(value);
            const bool digits = !text.empty() && text.size() < 4 && text.find_first_not_of("0123456789") == std::string::npos;
            const int version = digits ? std::atoi(text.c_str()) : 0;
            if (version < 1 || version >= linedb::kSchemaVersion) {
                return "--from takes an older version of the schema, 1 to " + std::to_string(linedb::kSchemaVersion - 1) + ", not '" +
                       text + "'";
            }
            arguments.from = version;
        } else if (name == L"--board-id" || selecting != std::end(kSelectingLabels)) {
            if (value.empty()) return shown + " takes a text that is not empty";
            if (name == L"--board-id") {
                arguments.boardId = value;
            } else {
                for (const BoardLabel& label : kBoardLabels) {
                    if (name == label.argument) arguments.labels.*label.value = value;
                }
            }
        } else if (name == L"--listen") {
            if (!listenAddress(utf8(value), arguments.listenHost, arguments.listenPort)) {
                return "--listen takes HOST:PORT, an IP address and a port 1 to 65535 ([::1]:5120 for IPv6), not '" + utf8(value) + "'";
            }
        } else if (name == L"--group-by") {
            const GroupKey* key = std::find_if(std::begin(kGroupKeys), std::end(kGroupKeys),
                                               [&](const GroupKey& each) { return value == each.name; });
            if (key == std::end(kGroupKeys)) return "--group-by takes lot, revision, part, fixture or station, not '" + utf8(value) + "'";
            arguments.groupBy = key;
        } else {
            const std::optional<std::wstring> file = outputFile(value);
            if (!file) return shown + " takes a file in a folder that exists, not '" + utf8(value) + "'";
            (name == L"--html" ? arguments.html : arguments.json) = *file;
        }
    }
    if (schema && database && !arguments.dbms.empty()) return std::string("--dbms and --database exclude each other");
    if (!database && !(schema && !arguments.dbms.empty())) {
        const std::optional<std::wstring> variable = linedb::databaseFromEnvironment();
        if (!variable) {
            return std::string(schema ? "no DBMS: --dbms NAME, --database CONNECTION or KOVRA5120_DATABASE"
                                      : "no database: --database CONNECTION or KOVRA5120_DATABASE");
        }
        arguments.database = *variable;
    }
    if (!arguments.since.empty() && !arguments.until.empty() && arguments.since > arguments.until) {
        return "--since " + arguments.since + " is after --until " + arguments.until;
    }
    if (!arguments.html.empty() && arguments.html == arguments.json) return std::string("--html and --json name the same file");
    return std::nullopt;
}

std::optional<std::string> reportParameters(const std::vector<std::pair<std::string, std::string>>& parameters,
                                            const std::wstring& database, Arguments& arguments) {
    static constexpr const char* kTaken[] = {"since", "until", "board-id", "part", "revision", "lot", "group-by"};
    std::vector<std::wstring> argv = {L"report", L"--database", database};
    for (const auto& [name, value] : parameters) {
        if (std::find_if(std::begin(kTaken), std::end(kTaken), [&](const char* taken) { return name == taken; }) == std::end(kTaken)) {
            return "unknown parameter '" + name + "': since, until, board-id, part, revision, lot or group-by";
        }
        argv.push_back(L"--" + wide(name));
        argv.push_back(wide(value));
    }
    return parseArguments(argv, arguments);
}

}  // namespace line
