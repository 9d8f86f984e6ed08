// What differs between the DBMSs a line may keep its database in, in one table: the types the
// kit's columns take, how a time is bound, the database's clock, an insert that cannot
// duplicate, rows from one JSON parameter, a read-only snapshot, what a driver's own error
// numbers mean, and the report's two expressions of time. Every statement of the kit that differs by DBMS takes its text from
// here; the rest is the standard's.
//
// For example:
//   const linedb::Dialect& d = linedb::dialectOfDbms(L"PostgreSQL");  // as SQL_DBMS_NAME gives it
//   const linedb::Dialect* s = linedb::dialectNamed(L"sqlite");       // as an administrator names it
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
    const wchar_t* name;      // the name an administrator gives it: postgresql, sqlite, sqlserver, standard
    const wchar_t* dbms;      // the start of SQL_DBMS_NAME for it; empty for the standard's entry
    const wchar_t* text;      // short texts: ids, labels, outcomes
    const wchar_t* longText;  // texts of any length: board ids, reasons, screens
    const wchar_t* time;      // a UTC time
    bool timeAsText;          // bound as ISO 8601 text with Z (SQLite has no time type)
    bool longTextIndexed;     // whether a column of longText may be a key of an index
    const wchar_t* keyText;   // a text of any length a station gives that is a table's key: a board id
    // follows a text to compare it by its characters' codes, whatever the database's collation:
    // the order the kit sorts board ids and run ids in everywhere (and the cheapest sort)
    const wchar_t* byteOrder;
    const wchar_t* session;   // run once after connecting, or null
    // run in the report's snapshot, after it began (the report's own settings, not a station's), or null
    const wchar_t* reportSession;
    const wchar_t* now;       // the database's own time now, in the form of `time`
    const wchar_t* onKeyThere;  // ends an INSERT that does nothing where its key is there, or null
    const wchar_t* returning;   // ends an INSERT so that it returns the run_id of each row it took, or null
    // A FROM item that makes rows of a JSON array of arrays bound as one text parameter, each
    // row's array as `value`, whose elements `value ->> 0`, `value ->> 1`, ... read as text,
    // number or null; or null.
    const wchar_t* jsonRows;
    const wchar_t* snapshot;  // makes a transaction one read-only snapshot, first in it; or null
    // A query, first in a snapshot, whose one cell names that snapshot to another connection; and
    // what takes a named one, after `snapshot` in the same statement, its name following quoted.
    // Null where a DBMS cannot share a snapshot: its reads stay on one connection.
    const wchar_t* exportSnapshot;
    const wchar_t* importSnapshot;
    // Where a snapshot is shared: an expression of board_id, 0 for about half the boards and 1 for
    // the rest, so that two connections may read a period's boards at once.
    const wchar_t* halfOfBoards;
    const wchar_t* begin;     // begins a transaction in a script an administrator runs
    const wchar_t* addColumn;  // ALTER TABLE t ... name type: "ADD COLUMN", or SQL Server's "ADD"
    const wchar_t* day;       // a run's UTC day, YYYY-MM-DD, from started_at
    // a run's UTC day as a value that is cheaper to group by than its text, from started_at; `day`
    // of it is the day's text
    const wchar_t* dayKey;
    const wchar_t* heartbeatAge;  // whole seconds since heartbeat_at, by the database's clock
    // The database's own statements after each change of burnin_run, which keep burnin_board for
    // whatever writes the runs (Schema.cpp): a trigger with its {name}, {event}, {rows} (the
    // REFERENCING of the changed rows as tables) and {body} (statements, each ending in ';')
    const wchar_t* trigger;
    // the function a trigger runs, with its {name} and {body}, where a trigger runs one; or null
    const wchar_t* triggerFunction;
    // run after that function is made, with its {name}: where it finds the tables, so that a
    // function that runs with its owner's rights takes no table of the caller's for them; or null
    const wchar_t* triggerFunctionPath;
    // the UPDATE a trigger fires on: where it may, only one of the columns a board's firsts read
    const wchar_t* updateEvent;
    // the rows a statement added and those it removed, as a trigger's statements name them
    const wchar_t* addedRows;
    const wchar_t* removedRows;
    bool rowTriggers;   // a trigger runs once per row, and addedRows and removedRows are its NEW and OLD
    bool mergeUpserts;  // a row put by its key is MERGE's, not INSERT ... ON CONFLICT ... DO UPDATE's
    std::span<const NativeState> nativeStates;
};

// The dialect of a DBMS by the name its driver gives (SQLGetInfo's SQL_DBMS_NAME); the
// standard's for a name the kit does not know.
const Dialect& dialectOfDbms(std::wstring_view dbmsName);
// The dialect an administrator names (case does not matter), or nothing.
const Dialect* dialectNamed(std::wstring_view name);
// The names dialectNamed takes, for a usage line: "postgresql, sqlite, sqlserver or standard".
const char* dialectNames();

}  // namespace linedb
