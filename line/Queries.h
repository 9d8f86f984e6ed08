// The report's figures, each computed by the database with a grouped query: the line's
// database grows by thousands of runs a week, and none of them is fetched one by one.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Arguments.h"
#include "Figures.h"
#include "Odbc.h"

namespace line {

struct Selection {
    Period period;                       // whole UTC days, both ends included
    std::optional<std::wstring> boardId;  // one board only
    BoardLabels labels;                   // the boards of this part, revision, lot only (never by fixture)
    const GroupKey* groupBy = &kGroupKeys[0];  // what the burn-in's groups compare
};

// A time as the driver gives it (PostgreSQL "2026-12-17 01:55:25+00", SQLite the ISO text the
// station stored) in the kit's one form, 2026-12-17T01:55:25Z.
std::string isoText(const std::optional<std::string>& cell);

// Whether the database holds the kit's tables: the failure that says which is missing, or nothing.
std::optional<linedb::Error> missingTables(linedb::Connection& db);

// Connects again to the report's database, as its first connection did, reading results through
// a cursor or not; or nothing, with the line that says why.
using OpenAnother = std::function<std::optional<linedb::Connection>(bool cursor, std::string& why)>;

// Reads every figure, and hands each board of the selection to `eachBoard` as it is fetched, by
// board id, once every other figure is in `figures` (a year's boards are millions: none is kept
// here). `eachBoard` returns false to stop. Where the DBMS shares a snapshot, half the boards and
// the other figures are read meanwhile on connections from `another` (if any). On failure
// returns the failure, its SQLSTATE and what it means kept apart until it is printed, and leaves
// `figures` unusable.
std::optional<linedb::Error> readFigures(linedb::Connection& db, const Selection& selection, Figures& figures,
                                         const OpenAnother& another, const std::function<bool(const Board&)>& eachBoard);

}  // namespace line
