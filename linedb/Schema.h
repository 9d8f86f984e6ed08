// The line database's schema and its versions. The tables are an interface that grows; the
// table kit_schema holds the version a database is at, and each version after the first is a
// migration from the one before it (docs/line.md, "The schema's versions"):
//   1  burnin_run and burnin_pair, as the first kit made them (no kit_schema)
//   2  kit_schema, and the indexes the report reads a period by
//   3  burnin_run's part_number, revision, lot and fixture, null where a station was not told;
//      burnin_board, each board's first run and first verdict, filled from the runs there
//   4  burnin_run's planned_cycles and planned_minutes; triggers on burnin_run by which the
//      database keeps burnin_board itself, whatever writes the runs; its rows made again
// A station or line program brings an older database up to date in one transaction; a newer
// one it leaves as it is, and logs nothing to it. An administrator who keeps DDL from the
// stations' logins runs the same SQL by hand (`KOVRA5120_GPIO_Line.exe schema`).
//
// For example, given linedb::Connection& db:
//   linedb::OpenFailure why;
//   if (!linedb::bringUpToDate(db, why, 5)) std::puts(why.text.c_str());  // made, upgraded, or left newer
//   std::string sql = linedb::schemaScript(linedb::dialectOfDbms(L"PostgreSQL"), std::nullopt);
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Dialect.h"
#include "Odbc.h"

namespace linedb {

inline constexpr int kSchemaVersion = 4;

// The statements that make the current schema in a database without the kit's tables.
std::vector<std::wstring> schemaStatements(const Dialect& dialect);
// The statements that bring a database of version `from` (1 up to the current) to the current one.
std::vector<std::wstring> migrationStatements(const Dialect& dialect, int from);
// The same as one transaction, for an administrator to run: the whole schema, or the
// migration from `from`. Statements end with ';' and a line end.
std::string schemaScript(const Dialect& dialect, std::optional<int> from);

// The version the database is at: 0 without the kit's tables, 1 with them but no kit_schema;
// nothing if the catalog or kit_schema cannot be read (db.error() says why). Ends the
// transaction its reads began.
std::optional<int> schemaVersion(Connection& db);

// Makes the schema where there is none, or upgrades an older one, in one transaction, each of
// its statements bounded by `seconds`. Any number may do so at once: one makes it, the others
// find it made. False, with the line in `failure` (kind NoAnswer, so that a station's record
// goes to the spool): the database did not answer, its version is newer than this kit's, or
// this login may not upgrade it.
bool bringUpToDate(Connection& db, OpenFailure& failure, SQLULEN seconds);

// The line for a database of a newer version than this kit's, or nothing.
std::optional<std::string> newerSchema(const Connection& db, int version);

}  // namespace linedb
