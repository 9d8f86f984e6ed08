// The one table of the DBMSs the kit knows by name, and the standard's SQL for any other.
#include "Dialect.h"

#include <windows.h>

#include <iterator>

namespace linedb {

namespace {

// SQLite's result codes (sqlite3.h) as the SQLSTATEs they mean: its driver reports HY000 for
// every error, with the code as its native number.
constexpr NativeState kSqliteStates[] = {
    {1, "42000"},   // SQLITE_ERROR: the statement (no such table, a syntax)
    {5, "HYT00"},   // SQLITE_BUSY: another writer held the file past the lock's wait
    {6, "HYT00"},   // SQLITE_LOCKED
    {8, "42000"},   // SQLITE_READONLY: the file may not be written here
    {18, "22001"},  // SQLITE_TOOBIG: a value too long
    {19, "23000"},  // SQLITE_CONSTRAINT: a key, NOT NULL, CHECK, or a trigger's RAISE
    {20, "22000"},  // SQLITE_MISMATCH: a value of the wrong type
    {23, "42000"},  // SQLITE_AUTH: not authorised
};

// A DBMS without an INSERT that can do nothing (onKeyThere null) has its duplicate key read as
// "there already" by the run store, which every DBMS reports as class 23. The last entry is the
// standard's, for any DBMS not named before it.
constexpr Dialect kDialects[] = {
    // A timestamptz parameter carries no zone: the session's must be UTC. The report sorts a
    // period's runs by board: at the server's default 4 MB a week's sort spills to disk, and by
    // the database's collation (C.UTF-8 on Debian) it took about twice as long as by "C". A
    // week's to_char per run took longer than the rest of its days' query. The triggers' functions
    // run with their owner's rights, so that a tool's role needs none on burnin_board, and find
    // the tables in the owner's schema alone (pg_temp last: no caller's table stands in).
    {L"postgresql", L"PostgreSQL", L"varchar(64)", L"text", L"timestamptz", false, true, L"text", L" COLLATE \"C\"", L"SET TIME ZONE 'UTC'",
     L"SET LOCAL work_mem = '64MB'", L"date_trunc('second', CURRENT_TIMESTAMP)", L" ON CONFLICT DO NOTHING", L" RETURNING run_id",
     L"jsonb_array_elements(CAST(? AS jsonb)) AS batch (value)", L"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY",
     L"SELECT pg_export_snapshot()", L"SET TRANSACTION SNAPSHOT", L"hashtext(board_id) & 1", L"BEGIN", L"ADD COLUMN", L"to_char(started_at, 'YYYY-MM-DD')",
     L"date_trunc('day', started_at)",
     L"CAST(FLOOR(EXTRACT(EPOCH FROM (CURRENT_TIMESTAMP - heartbeat_at))) AS BIGINT)",
     L"CREATE TRIGGER {name} AFTER {event} ON burnin_run REFERENCING {rows} FOR EACH STATEMENT EXECUTE FUNCTION {name}()",
     L"CREATE FUNCTION {name}() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$BEGIN {body} RETURN NULL; END$$",
     L"DO $$BEGIN EXECUTE format('ALTER FUNCTION {name}() SET search_path = %I, pg_temp', current_schema()); END$$", L"UPDATE",
     L"new_runs", L"old_runs", false, false, {}},
    // SNAPSHOT needs the database's ALLOW_SNAPSHOT_ISOLATION (docs/line.md). nvarchar(max) is
    // no index key: the indexes that lead with board_id are not made there, and a board's own
    // row takes its id as the widest key SQL Server indexes (900 bytes).
    {L"sqlserver", L"Microsoft SQL Server", L"nvarchar(64)", L"nvarchar(max)", L"datetime2(0)", false, false, L"nvarchar(450)", L" COLLATE Latin1_General_BIN2", nullptr, nullptr,
     L"CAST(SYSUTCDATETIME() AS datetime2(0))", nullptr, nullptr, nullptr, L"SET TRANSACTION ISOLATION LEVEL SNAPSHOT", nullptr, nullptr, nullptr,
     L"BEGIN TRANSACTION", L"ADD",
     L"CONVERT(char(10), started_at, 23)", L"CAST(started_at AS date)", L"DATEDIFF(second, heartbeat_at, SYSUTCDATETIME())",
     L"CREATE TRIGGER {name} ON burnin_run AFTER {event} AS BEGIN SET NOCOUNT ON; {body} END", nullptr, nullptr, L"UPDATE",
     L"inserted", L"deleted", false, true, {}},
    // ON CONFLICT from SQLite 3.24, RETURNING from 3.35, ->> from 3.38. A transaction's first
    // read takes the file's shared lock until it ends, so its reads are one snapshot; query_only
    // makes it refuse any write. A trigger runs per row; its UPDATE only of the columns a board's
    // firsts read, so that a heartbeat runs none.
    {L"sqlite", L"SQLite", L"TEXT", L"TEXT", L"TEXT", true, true, L"TEXT", L"", nullptr, nullptr, L"strftime('%Y-%m-%dT%H:%M:%SZ', 'now')",
     L" ON CONFLICT DO NOTHING", L" RETURNING run_id", L"json_each(?)", L"PRAGMA query_only = 1", nullptr, nullptr, nullptr, L"BEGIN", L"ADD COLUMN", L"substr(started_at, 1, 10)",
     L"substr(started_at, 1, 10)", L"CAST(strftime('%s', 'now') AS INTEGER) - CAST(strftime('%s', heartbeat_at) AS INTEGER)",
     L"CREATE TRIGGER {name} AFTER {event} ON burnin_run FOR EACH ROW BEGIN {body} END", nullptr, nullptr,
     L"UPDATE OF board_id, run_id, started_at, outcome", L"NEW", L"OLD", true, false, kSqliteStates},
    {L"standard", L"", L"varchar(64)", L"varchar(4000)", L"timestamp", false, true, L"varchar(4000)", L"", nullptr, nullptr, L"CURRENT_TIMESTAMP", nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, L"START TRANSACTION", L"ADD COLUMN", L"SUBSTRING(CAST(started_at AS VARCHAR(40)) FROM 1 FOR 10)", L"CAST(started_at AS DATE)",
     L"CAST(EXTRACT(EPOCH FROM (CURRENT_TIMESTAMP - heartbeat_at)) AS BIGINT)",
     L"CREATE TRIGGER {name} AFTER {event} ON burnin_run REFERENCING {rows} FOR EACH STATEMENT BEGIN ATOMIC {body} END", nullptr,
     nullptr, L"UPDATE", L"new_runs", L"old_runs", false, true, {}},
};

}  // namespace

const Dialect& dialectOfDbms(std::wstring_view dbmsName) {
    for (const Dialect& dialect : kDialects) {
        if (*dialect.dbms && dbmsName.starts_with(dialect.dbms)) return dialect;
    }
    return kDialects[std::size(kDialects) - 1];
}

const Dialect* dialectNamed(std::wstring_view name) {
    for (const Dialect& dialect : kDialects) {
        if (CompareStringOrdinal(dialect.name, -1, name.data(), int(name.size()), TRUE) == CSTR_EQUAL) return &dialect;
    }
    return nullptr;
}

const char* dialectNames() { return "postgresql, sqlite, sqlserver or standard"; }

}  // namespace linedb
