// The report made of a selection's figures, in one place for both of its callers: the `report`
// command, which writes its files, and `serve`, which answers /report.json and /report.html.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Arguments.h"
#include "Figures.h"
#include "Odbc.h"
#include "Queries.h"

namespace line {

// The connection string as the report connects with it (a cursor for long results, no
// savepoints on PostgreSQL); a DSN's or a string's own settings hold.
std::wstring reportConnection(const std::wstring& connection, bool cursor);

// The report's bounds on the database: a year's grouped queries may take long, never without end.
inline constexpr linedb::Timeouts kReportTimeouts{5, 60};
// Opens the report's connection as the report does; or nothing, with the line that says why.
std::optional<linedb::Connection> openReportConnection(const std::wstring& connection, bool cursor, linedb::OpenFailure& why);

// What the arguments select.
Selection selectionOf(const Arguments& arguments);

// Whether the database is one the report may read: the kit's tables at version 3 or this kit's.
// The failure that says why not, or nothing.
std::optional<linedb::Error> unreadableSchema(linedb::Connection& db);

// The line for the boards of the report's period whose runs have no burnin_board row (a tool's
// runs under version 3): how many, and what fills them; nothing where there are none.
std::optional<std::string> boardsWithoutRowLine(linedb::Connection& db, const Figures& figures);

// Reads the selection's figures. With `json`, the report's JSON goes to it in parts as the boards
// come (false from it stops the report); with `page`, the page's boards are kept in
// figures.lookFirst. The database's failure (or "stopped by its reader"), kept in its parts.
std::optional<linedb::Error> makeReport(linedb::Connection& db, const std::wstring& connection, const Selection& selection,
                                        const std::function<bool(const std::string&)>& json, bool page, Figures& figures);

// When a page was made, as people read it: 2026-12-17 06:56:23 UTC.
std::string pageTime();

}  // namespace line
