// The one table of the DBMSs the kit knows by name, and the standard's SQL for any other.
#include "Dialect.h"

#include <windows.h>

#include <iterator>
#include <string>

#include "Text.h"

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
// standard's, for any DBMS not named before it; dialectNames() lists them in this order. A
// field a row leaves out is null (false, none): that DBMS has no such thing, and the kit takes
// the standard's way.
constexpr Dialect kDialects[] = {
    // A timestamptz parameter carries no zone: the session's must be UTC. The report sorts a
    // period's runs by board: at the server's default 4 MB a week's sort spills to disk, and by
    // the database's collation (C.UTF-8 on Debian) it took about twice as long as by "C". A
    // week's to_char per run took longer than the rest of its days' query. psqlODBC reads a
    // query's whole result into memory unless told to fetch through a cursor: a year's boards
    // are millions of rows, more than a 32-bit process holds. It also sets a savepoint before
    // each statement, and in a savepoint's subtransaction PostgreSQL will not share a snapshot.
    {
        .name = L"postgresql",
        .dbms = L"PostgreSQL",
        .text = L"varchar(64)",
        .longText = L"text",
        .time = L"timestamptz",
        .longTextIndexed = true,
        .keyText = L"text",
        .byteOrder = L" COLLATE \"C\"",
        .session = L"SET TIME ZONE 'UTC'",
        .reportSession = L"SET LOCAL work_mem = '64MB'",
        .now = L"date_trunc('second', CURRENT_TIMESTAMP)",
        .onKeyThere = L" ON CONFLICT DO NOTHING",
        .returning = L" RETURNING run_id",
        .jsonRows = L"jsonb_array_elements(CAST(? AS jsonb)) AS batch (value)",
        .snapshot = L"SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY",
        .exportSnapshot = L"SELECT pg_export_snapshot()",
        .importSnapshot = L"SET TRANSACTION SNAPSHOT",
        .halfOfBoards = L"hashtext(board_id) & 1",
        .begin = L"BEGIN",
        .addColumn = L"ADD COLUMN",
        .day = L"to_char(started_at, 'YYYY-MM-DD')",
        .dayKey = L"date_trunc('day', started_at)",
        .heartbeatAge = L"CAST(FLOOR(EXTRACT(EPOCH FROM (CURRENT_TIMESTAMP - heartbeat_at))) AS BIGINT)",
        .trigger = L"CREATE TRIGGER {name} AFTER {event} ON burnin_run REFERENCING {rows} FOR EACH STATEMENT EXECUTE FUNCTION {name}()",
        .triggerFunction = L"CREATE FUNCTION {name}() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$BEGIN {body} RETURN NULL; END$$",
        .triggerFunctionPath = L"DO $$BEGIN EXECUTE format('ALTER FUNCTION {name}() SET search_path = %I, pg_temp', current_schema()); END$$",
        .addedRows = L"new_runs",
        .removedRows = L"old_runs",
        .boardUpsert = L" ON CONFLICT (board_id) DO UPDATE SET ",
        .drivers = {L"POSTGRES", L"PSQLODBC"},
        .cursorFetch = L"UseDeclareFetch=1;Fetch=",
        .wholeTransaction = L"Protocol=7.4-1",
    },
    // ON CONFLICT from SQLite 3.24, RETURNING from 3.35, ->> from 3.38. A transaction's first
    // read takes the file's shared lock until it ends, so its reads are one snapshot; query_only
    // makes it refuse any write. sqliteodbc returns the rows of a statement only if it begins as
    // a query does, and waits 100 s for another writer's lock unless told.
    {
        .name = L"sqlite",
        .dbms = L"SQLite",
        .text = L"TEXT",
        .longText = L"TEXT",
        .time = L"TEXT",
        .timeAsText = true,
        .longTextIndexed = true,
        .keyText = L"TEXT",
        .byteOrder = L"",
        .now = L"strftime('%Y-%m-%dT%H:%M:%SZ', 'now')",
        .onKeyThere = L" ON CONFLICT DO NOTHING",
        .returning = L" RETURNING run_id",
        .jsonRows = L"json_each(?)",
        .snapshot = L"PRAGMA query_only = 1",
        .begin = L"BEGIN",
        .addColumn = L"ADD COLUMN",
        .day = L"substr(started_at, 1, 10)",
        .dayKey = L"substr(started_at, 1, 10)",
        .heartbeatAge = L"CAST(strftime('%s', 'now') AS INTEGER) - CAST(strftime('%s', heartbeat_at) AS INTEGER)",
        .trigger = L"CREATE TRIGGER {name} AFTER {event} ON burnin_run FOR EACH ROW BEGIN {body} END",
        .updateEvent = L"UPDATE OF board_id, run_id, started_at, outcome",
        .addedRows = L"NEW",
        .removedRows = L"OLD",
        .rowTriggers = true,
        .nativeStates = kSqliteStates,
        .rowsFirst = L"WITH kit AS (SELECT 1) ",
        .boardUpsert = L" ON CONFLICT (board_id) DO UPDATE SET ",
        .drivers = {L"SQLITE"},
        .lockWait = L"Timeout=",
    },
    // SNAPSHOT needs the database's ALLOW_SNAPSHOT_ISOLATION (docs/line.md). nvarchar(max) is
    // no index key: the indexes that lead with board_id are not made there, and a board's own
    // row takes its id as the widest key SQL Server indexes (900 bytes).
    {
        .name = L"sqlserver",
        .dbms = L"Microsoft SQL Server",
        .text = L"nvarchar(64)",
        .longText = L"nvarchar(max)",
        .time = L"datetime2(0)",
        .keyText = L"nvarchar(450)",
        .byteOrder = L" COLLATE Latin1_General_BIN2",
        .now = L"CAST(SYSUTCDATETIME() AS datetime2(0))",
        .snapshot = L"SET TRANSACTION ISOLATION LEVEL SNAPSHOT",
        .begin = L"BEGIN TRANSACTION",
        .addColumn = L"ADD",
        .day = L"CONVERT(char(10), started_at, 23)",
        .dayKey = L"CAST(started_at AS date)",
        .heartbeatAge = L"DATEDIFF(second, heartbeat_at, SYSUTCDATETIME())",
        .trigger = L"CREATE TRIGGER {name} ON burnin_run AFTER {event} AS BEGIN SET NOCOUNT ON; {body} END",
        .addedRows = L"inserted",
        .removedRows = L"deleted",
    },
    {
        .name = L"standard",
        .dbms = L"",
        .text = L"varchar(64)",
        .longText = L"varchar(4000)",
        .time = L"timestamp",
        .longTextIndexed = true,
        .keyText = L"varchar(4000)",
        .byteOrder = L"",
        .now = L"CURRENT_TIMESTAMP",
        .begin = L"START TRANSACTION",
        .addColumn = L"ADD COLUMN",
        .day = L"SUBSTRING(CAST(started_at AS VARCHAR(40)) FROM 1 FOR 10)",
        .dayKey = L"CAST(started_at AS DATE)",
        .heartbeatAge = L"CAST(EXTRACT(EPOCH FROM (CURRENT_TIMESTAMP - heartbeat_at)) AS BIGINT)",
        .trigger = L"CREATE TRIGGER {name} AFTER {event} ON burnin_run REFERENCING {rows} FOR EACH STATEMENT BEGIN ATOMIC {body} END",
        .addedRows = L"new_runs",
        .removedRows = L"old_runs",
    },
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

const Dialect* dialectOfDriver(std::wstring_view driver) {
    const std::wstring named = upper(driver);
    for (const Dialect& dialect : kDialects) {
        for (const wchar_t* part : dialect.drivers) {
            if (part && named.find(part) != std::wstring::npos) return &dialect;
        }
    }
    return nullptr;
}

const char* dialectNames() {
    static const std::string names = [] {
        std::string text;
        for (std::size_t i = 0; i < std::size(kDialects); ++i) {
            if (i > 0) text += i + 1 == std::size(kDialects) ? " or " : ", ";
            text += utf8(kDialects[i].name);
        }
        return text;
    }();
    return names.c_str();
}

}  // namespace linedb
