// The line program's command line: what to do, against which database, for which period.
#pragma once

#include <optional>
#include <string>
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

// The board's labels a report may select by (the station's names for them); the fixture is
// what the burn-in compares, not a selection.
inline constexpr const wchar_t* kSelectingLabels[] = {L"--part", L"--revision", L"--lot"};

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
};

inline constexpr char kUsage[] =
    "KOVRA5120_GPIO_Line.exe report --database CONNECTION [--since YYYY-MM-DD] [--until YYYY-MM-DD] "
    "[--board-id TEXT] [--part TEXT] [--revision TEXT] [--lot TEXT] [--group-by lot|revision|part|fixture|station] [--html FILE] [--json FILE] | upload --database CONNECTION [RECORD.json...] | "
    "schema (--dbms NAME | --database CONNECTION) [--from VERSION] | serve [--listen HOST:PORT] [--database CONNECTION]";

// Reads the command line (and the variable, where --database is not given); returns what is
// wrong with it, or nothing.
std::optional<std::string> parseArguments(const std::vector<std::wstring>& argv, Arguments& arguments);

// The report's selection from a web request's query parameters (name, value; decoded), with the
// very checks its command-line options have, against `database`; what is wrong, or nothing.
// Only the options that select are taken: nothing from outside names a file.
std::optional<std::string> reportParameters(const std::vector<std::pair<std::string, std::string>>& parameters,
                                            const std::wstring& database, Arguments& arguments);

// A date as YYYY-MM-DD that is a day of the calendar, or nothing.
std::optional<std::string> calendarDate(const std::wstring& text);

}  // namespace line
