// The line program's command line: what to do, against which database, for which period.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RunRecord.h"

namespace line {

enum class Command { Report, Upload, Schema, Serve };

// The keys the report's burn-in groups may be compared by (--group-by), each a column of
// burnin_run; the first is the default.
struct GroupKey {
    const wchar_t* name;    // as --group-by takes it
    const wchar_t* column;  // of burnin_run
};
inline constexpr GroupKey kGroupKeys[] = {
    {L"lot", L"lot"}, {L"revision", L"revision"}, {L"part", L"part_number"}, {L"fixture", L"fixture"}, {L"station", L"station"},
};

struct Arguments {
    Command command = Command::Report;
    std::wstring database;                   // the ODBC connection string; never shown
    std::string since, until;                // YYYY-MM-DD, checked as dates; empty: unbounded
    std::optional<std::wstring> boardId;
    BoardLabels labels;                      // --part, --revision, --lot; never the fixture
    const GroupKey* groupBy = &kGroupKeys[0];
    std::wstring html, json;                 // full paths, or empty
    std::vector<std::wstring> records;       // upload: the JSON records, full paths; none: the spool
    std::wstring dbms;                       // schema: the dialect's name, or empty for the database's
    std::optional<int> from;                 // schema: the older version to migrate from
    std::string listenHost = "127.0.0.1";    // serve: an IPv4 or IPv6 address, as given
    unsigned short listenPort = 5120;        // serve: 1 to 65535
    bool help = false;                       // --help alone: the usage and a line for each option
};

// Reads the command line (and the variable, where --database is not given); returns what is
// wrong with it, or nothing.
std::optional<std::string> parseArguments(const std::vector<std::wstring>& argv, Arguments& arguments);

// One of the report's options that a query of the report may give too (since, until, board-id,
// part, revision, lot, group-by), by its name without the dashes: checked and set as the command
// line's is. Returns what is wrong in the command line's words ("--since takes a date ..."), or
// nothing.
std::optional<std::string> reportOption(std::wstring_view name, const std::wstring& value, Arguments& arguments);

// The report's selection from a web request's query parameters (name, value; decoded), each
// through reportOption, each once, and the period's order checked as the command line's is;
// `database` is the served one. What is wrong, or nothing. Only the options that select are
// taken: nothing from outside names a file.
std::optional<std::string> reportParameters(const std::vector<std::pair<std::string, std::string>>& parameters,
                                            const std::wstring& database, Arguments& arguments);

// The program's usage, its commands one after another on one line, made from its options.
std::string usage();
// A usage line for each command, then each option and what it does, for --help.
std::string help();

// A date as YYYY-MM-DD that is a day of the calendar, or nothing.
std::optional<std::string> calendarDate(const std::wstring& text);

}  // namespace line
