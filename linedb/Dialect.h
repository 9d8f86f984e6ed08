// What differs between the DBMSs a line may keep its database in, in one table: the types the
// kit's columns take, how a time is bound, the database's clock, an insert that cannot
// duplicate, one that updates a key's row, rows from one JSON parameter, a read-only snapshot,
// what a driver's own error numbers mean, the report's two expressions of time, and the
// settings its driver takes in a connection string. Every statement and connection string of the kit that differs by DBMS
// takes its text from here; the rest is the standard's.
//
// For example:
//   const linedb::Dialect& d = linedb::dialectOfDbms(L"PostgreSQL");  // as SQL_DBMS_NAME gives it
//   const linedb::Dialect* s = linedb::dialectNamed(L"sqlite");       // as an administrator names it
//   const linedb::Dialect* p = linedb::dialectOfDriver(L"PostgreSQL Unicode");  // before connecting
#pragma once

#include <span>
#include <string_view>

namespace linedb {

// A driver's own error number and the SQLSTATE it stands for, for a driver that reports one
// general state for every error (SQLite's reports HY000 with SQLite's result code).
struct NativeState {
    long native;
    const char* state;
};

struct Dialect {
    const wchar_t* name = nullptr;  // the name an administrator gives it: postgresql, sqlite, sqlserver, standard
    const wchar_t* dbms = nullptr;  // the start of SQL_DBMS_NAME for it; empty for the standard's entry
    const wchar_t* text = nullptr;  // short texts: ids, labels, outcomes
    const wchar_t* longText = nullptr;  // texts of any length: board ids, reasons, screens
    const wchar_t* time = nullptr;  // a UTC time
    bool timeAsText = false;  // bound as ISO 8601 text with Z (SQLite has no time type)
    bool longTextIndexed = false;  // whether a column of longText may be a key of an index
    const wchar_t* keyText = nullptr;  // a text of any length a station gives that is a table's key: a board id
    // follows a text to compare it by its characters' codes, whatever the database's collation:
    // the order the kit sorts board ids and run ids in everywhere (and the cheapest sort)
    const wchar_t* byteOrder = nullptr;
    const wchar_t* session = nullptr;  // run once after connecting, or null
    // run in the report's snapshot, after it began (the report's own settings, not a station's), or null
    const wchar_t* reportSession = nullptr;
    const wchar_t* now = nullptr;  // the database's own time now, in the form of `time`
    const wchar_t* onKeyThere = nullptr;  // ends an INSERT that does nothing where its key is there, or null
    const wchar_t* returning = nullptr;  // ends an INSERT so that it returns the run_id of each row it took, or null
    // A FROM item that makes rows of a JSON array of arrays bound as one text parameter, each
    // row's array as `value`, whose elements `value ->> 0`, `value ->> 1`, ... read as text,
    // number or null; or null.
    const wchar_t* jsonRows = nullptr;
    const wchar_t* snapshot = nullptr;  // makes a transaction one read-only snapshot, first in it; or null
    // A query, first in a snapshot, whose one cell names that snapshot to another connection; and
    // what takes a named one, after `snapshot` in the same statement, its name following quoted.
    // Null where a DBMS cannot share a snapshot: its reads stay on one connection.
    const wchar_t* exportSnapshot = nullptr;
    const wchar_t* importSnapshot = nullptr;
    // Where a snapshot is shared: an expression of board_id, 0 for about half the boards and 1 for
    // the rest, so that two connections may read a period's boards at once.
    const wchar_t* halfOfBoards = nullptr;
    const wchar_t* begin = nullptr;  // begins a transaction in a script an administrator runs
    const wchar_t* addColumn = nullptr;  // ALTER TABLE t ... name type: "ADD COLUMN", or SQL Server's "ADD"
    const wchar_t* day = nullptr;  // a run's UTC day, YYYY-MM-DD, from started_at
    // a run's UTC day as a value that is cheaper to group by than its text, from started_at; `day`
    // of it is the day's text
    const wchar_t* dayKey = nullptr;
    const wchar_t* heartbeatAge = nullptr;  // whole seconds since heartbeat_at, by the database's clock
    // The database's own statements after each change of burnin_run, which keep burnin_board for
    // whatever writes the runs (Schema.cpp): a trigger with its {name}, {event}, {rows} (the
    // REFERENCING of the changed rows as tables) and {body} (statements, each ending in ';')
    const wchar_t* trigger = nullptr;
    // the function a trigger runs, with its {name} and {body}, where a trigger runs one; or null
    const wchar_t* triggerFunction = nullptr;
    // run after that function is made, with its {name}: where it finds the tables, so that a
    // function that runs with its owner's rights takes no table of the caller's for them; or null
    const wchar_t* triggerFunctionPath = nullptr;
    // the UPDATE a trigger fires on: where it may, only one of the columns a board's firsts read
    const wchar_t* updateEvent = L"UPDATE";
    // the rows a statement added and those it removed, as a trigger's statements name them
    const wchar_t* addedRows = nullptr;
    const wchar_t* removedRows = nullptr;
    bool rowTriggers = false;  // a trigger runs once per row, and addedRows and removedRows are its NEW and OLD
    std::span<const NativeState> nativeStates = {};
    // Begins a statement that is no query but returns rows (an INSERT ... RETURNING), so that the
    // driver hands them back; or null.
    const wchar_t* rowsFirst = nullptr;
    // Ends an INSERT INTO burnin_board ... SELECT so that a board whose row is there has that row
    // updated by the SET list that follows, in which `excluded.` is the row the insert gave; or
    // null: the triggers put a board's row by MERGE.
    const wchar_t* boardUpsert = nullptr;

    // Before a connection exists only the driver its string names tells the DBMS: parts of that
    // driver's name (in any case) that mean this dialect's driver, found by dialectOfDriver.
    const wchar_t* drivers[2] = {};
    // The settings added to a connection string for such a driver, each "Key=value" and added only
    // where the string does not give its key (what it says holds), or null:
    // how long in milliseconds (which follow it) the driver waits for another connection's lock,
    // given each statement's bound;
    const wchar_t* lockWait = nullptr;
    // for the report's connection that reads a year's boards: a query's rows fetched through a
    // cursor, as many at a time as follow it, not read into memory whole;
    const wchar_t* cursorFetch = nullptr;
    // for every report connection: a failed statement undoes its whole transaction, with no
    // savepoint before each statement (in whose subtransaction no snapshot can be shared).
    const wchar_t* wholeTransaction = nullptr;
};

// The dialect of a DBMS by the name its driver gives (SQLGetInfo's SQL_DBMS_NAME); the
// standard's for a name the kit does not know.
const Dialect& dialectOfDbms(std::wstring_view dbmsName);
// The dialect an administrator names (case does not matter), or nothing.
const Dialect* dialectNamed(std::wstring_view name);
// The dialect of the driver a connection string names (its DRIVER field), or nothing for a
// driver the kit does not know by name, or none (a DSN).
const Dialect* dialectOfDriver(std::wstring_view driver);
// The names dialectNamed takes, for a usage line: "postgresql, sqlite, sqlserver or standard".
const char* dialectNames();

}  // namespace linedb
