// ODBC, the Windows way to any line's database, in the few pieces the kit needs: handles that
// free themselves, a connection with bounded waits and explicit transactions, statements whose
// values are always bound parameters, and errors that keep their SQLSTATE apart from the
// driver's words and never show the connection string.
// Wide-character calls only (Wine's odbc32 has no SQLDriverConnectA).
//
// For example:
//   linedb::OpenFailure why;
//   std::optional<linedb::Connection> db = linedb::Connection::open(L"Driver={SQLite3};Database=/tmp/x.db", {}, why);
//   if (!db) return std::puts(why.text.c_str());  // why.kind: Refused (no such driver or DSN) or NoAnswer
//   db->execute(L"INSERT INTO t (a, b) VALUES (?, ?)", {linedb::Value::of(7), linedb::Value::of(L"x")});
//   db->commit();                      // autocommit is off: nothing is kept until commit()
//   auto rows = db->query(L"SELECT a, b FROM t WHERE a = ?", {linedb::Value::of(7)});
//   db->beginSnapshot();               // the next reads all see the database at one moment
//   return 0;
//
// A failed call leaves its error in lastError() (error() is its line); the caller decides
// whether to roll back, and what the failure means from fault().
#pragma once

#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dialect.h"
#include "UniqueHandle.h"

namespace linedb {

template <SQLSMALLINT Type>
struct OdbcHandleTraits {
    using Handle = SQLHANDLE;
    static Handle invalid() noexcept { return SQL_NULL_HANDLE; }
    static void close(Handle handle) noexcept { SQLFreeHandle(Type, handle); }
};
// A connection is disconnected before it is freed (a no-op if it never connected).
struct ConnectionHandleTraits {
    using Handle = SQLHANDLE;
    static Handle invalid() noexcept { return SQL_NULL_HANDLE; }
    static void close(Handle handle) noexcept {
        SQLDisconnect(handle);
        SQLFreeHandle(SQL_HANDLE_DBC, handle);
    }
};
using EnvironmentHandle = UniqueHandle<OdbcHandleTraits<SQL_HANDLE_ENV>>;
using ConnectionHandle = UniqueHandle<ConnectionHandleTraits>;
using StatementHandle = UniqueHandle<OdbcHandleTraits<SQL_HANDLE_STMT>>;

// One value for a parameter marker `?`, null or not, of one of the three kinds the kit stores.
struct Value {
    enum class Kind { Integer, Text, Time };
    Kind kind = Kind::Text;
    bool null = true;
    long long integer = 0;
    std::wstring text;
    SYSTEMTIME time{};  // UTC

    static Value of(long long number);
    static Value of(std::wstring_view text);
    static Value of(const std::string& utf8Text);
    static Value of(const SYSTEMTIME& utc);
    static Value nullOf(Kind kind);
};

// A row of a query: each column as text (UTF-8), or nothing for null.
using Row = std::vector<std::optional<std::string>>;

// What a failed call says of the record it was writing, from its SQLSTATE's class.
enum class Fault {
    NoAnswer,    // the database did not answer in time or went away (08, timeouts, and anything unknown)
    Refused,     // the database will not take this record: a value (22) or a constraint (23)
    RefusesAll,  // it will take no record alike: a right the role lacks, a statement (42, 28, 25, 0A)
};

// A failure, its parts kept apart until it is printed (as libpq keeps an error's fields), so
// that a caller tells "no answer" from "this record is refused" by the SQLSTATE, never by words.
struct Error {
    Error() = default;
    Error(std::string where, std::string doing, std::string state = {}, long native = 0, std::string message = {})
        : where(std::move(where)), doing(std::move(doing)), state(std::move(state)), native(native), message(std::move(message)) {}

    std::string where;    // the driver and server: "PostgreSQL Unicode on 127.0.0.1:5432"; empty for the kit's own
    std::string doing;    // what failed: "a statement", "commit"; empty for connecting
    std::string state;    // the SQLSTATE the driver reported; empty where the kit found the fault
    long native = 0;      // the driver's own number for it
    std::string message;  // the driver's words on one line, without the password
    std::string hint;     // what to do about it, in the kit's words, or empty
    Fault fault = Fault::NoAnswer;  // what it means for a record, from the state (and native number)
    std::string line() const;  // "where: doing: [state] message (hint)", each part only where there
};

// A failure's line, or nothing: for a caller at the program's edge that only shows it.
inline std::optional<std::string> lineOf(const std::optional<Error>& error) {
    return error ? std::optional<std::string>(error->line()) : std::nullopt;
}

// The driver and the server (or file) a connection string names, for error lines. Never its
// password or its other fields.
struct ConnectionName {
    std::string driver, server;
    std::string line() const;  // "PostgreSQL Unicode on 127.0.0.1"
};
ConnectionName connectionName(std::wstring_view connectionString);
// The driver a connection string names by its DRIVER field, or nothing (a DSN's driver is the
// DSN's, and so are its settings).
std::wstring driverNamed(std::wstring_view connectionString);
// The connection string with `setting` ("Key=value") at its end, unless it gives that key
// itself: what a connection string says holds over what the kit would add.
std::wstring withSetting(const std::wstring& connectionString, std::wstring_view setting);

struct Timeouts {
    SQLULEN loginSeconds = 5;  // connecting: a server that accepts and says nothing
    SQLULEN querySeconds = 5;  // each statement
    // each statement that makes or upgrades the schema: an index over a year of runs takes
    // longer than any write of a run
    SQLULEN schemaSeconds = 5;
};

struct OpenFailure {
    enum class Kind { Refused, NoAnswer };
    Kind kind = Kind::NoAnswer;
    Error error;
    std::string text;  // error.line(), for the callers that only print it
};

class Connection {
public:
    // Connects with autocommit off. A driver whose dialect has a lockWait (SQLite's Timeout=) gets
    // the query timeout as its wait for another writer's lock, unless the string gives one. Refused: the driver manager knows no such driver or DSN
    // (SQLSTATE IM..., or not in its lists), or the string is empty. NoAnswer: anything else (no server, a timeout).
    static std::optional<Connection> open(const std::wstring& connectionString, const Timeouts& timeouts,
                                          OpenFailure& failure);

    // Runs one statement; returns the rows it changed, or nothing if it failed.
    std::optional<long long> execute(std::wstring_view sql, const std::vector<Value>& values = {});
    // Runs one query; returns its rows, or nothing if it failed.
    std::optional<std::vector<Row>> query(std::wstring_view sql, const std::vector<Value>& values = {});
    // Runs one query and hands each row to `each` as it is fetched, holding no other: for results
    // of any size. `each` returns false to stop there. False if the query failed (or `each`
    // stopped it: then lastError() is not the database's).
    bool forEachRow(std::wstring_view sql, const std::vector<Value>& values, const std::function<bool(const Row&)>& each);
    // Whether the catalog has a table of this name (SQLTables, so it works on any DBMS).
    std::optional<bool> tableExists(std::wstring_view name);
    bool commit();
    void rollback();
    // Ends any transaction, and begins one whose reads all see the database at one moment and
    // which writes nothing. SQLite's transaction is one snapshot already; its connection
    // refuses writes from here on (query_only), as it has no read-only transaction. With
    // `shared`, the moment is that of another connection's snapshot, named by its exportSnapshot.
    bool beginSnapshot(std::wstring_view shared = {});
    // The name of this connection's snapshot, begun just before and not yet read from, for another
    // connection's beginSnapshot while this one's transaction lasts; nothing where the DBMS
    // cannot share one (the dialect's exportSnapshot) or the query failed (then error() says).
    std::optional<std::wstring> exportSnapshot();

    const Dialect& dialect() const { return *m_dialect; }
    // How forEachRow reads rows from this connection's driver (SQLGetInfo's SQL_GETDATA_EXTENSIONS):
    // a block of rows per call where the driver can read a long value of any of them again
    // (psqlODBC), a row per call where only of the current one (SQLite's, whose SQLSetPos does
    // not move it), else each cell with its own call.
    enum class FetchKind { Blocks, Rows, Cells };
    FetchKind fetchKind() const { return m_fetch; }
    // Each statement's bound from here on (a schema's upgrade takes longer than a run's write).
    SQLULEN querySeconds() const { return m_querySeconds; }
    void setQuerySeconds(SQLULEN seconds) { m_querySeconds = seconds; }
    const ConnectionName& name() const { return m_name; }
    // The last failure, and its line, which names the driver and server.
    const Error& lastError() const { return m_error; }
    std::string error() const { return m_error.line(); }
    // What the last failure means for the record being written.
    Fault fault() const { return m_error.fault; }
    // Makes `what` the last failure, for a caller that finds a result wrong (named as error() is).
    void noteFailure(const std::string& what) { m_error = Error{m_name.line(), what, "", 0, ""}; }
    // Makes an earlier failure the last again, once a call made after it to look into it is done.
    void restoreError(Error error) { m_error = std::move(error); }

private:
    Connection() = default;
    bool failed(SQLSMALLINT type, SQLHANDLE handle, const char* what);
    std::optional<StatementHandle> run(std::wstring_view sql, const std::vector<Value>& values, const char* what);

    EnvironmentHandle m_environment;
    ConnectionHandle m_connection;
    const Dialect* m_dialect = nullptr;
    FetchKind m_fetch = FetchKind::Cells;
    ConnectionName m_name;
    std::wstring m_secret;  // the password, only to keep it out of driver messages
    SQLULEN m_querySeconds = 5;
    Error m_error;
};

}  // namespace linedb
