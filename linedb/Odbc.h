// ODBC, the Windows way to any line's database, in the few pieces the kit needs: handles that
// free themselves, a connection with bounded waits and explicit transactions, statements whose
// values are always bound parameters, and one-line errors that never show the connection string.
// Wide-character calls only (Wine's odbc32 has no SQLDriverConnectA).
//
//   linedb::OpenFailure why;
//   std::optional<linedb::Connection> db = linedb::Connection::open(L"Driver={SQLite3};Database=/tmp/x.db", {}, why);
//   if (!db) { why.kind is Refused (no such driver or DSN) or NoAnswer; why.text is the line }
//   db->execute(L"INSERT INTO t (a, b) VALUES (?, ?)", {linedb::Value::of(7), linedb::Value::of(L"x")});
//   db->commit();                      // autocommit is off: nothing is kept until commit()
//   auto rows = db->query(L"SELECT a, b FROM t WHERE a = ?", {linedb::Value::of(7)});
//
// A failed call leaves its line in error(); the caller decides whether to roll back.
#pragma once

#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "UniqueHandle.h"

namespace linedb {

// The variable that names the line's database where --database does not, so that a password
// need not stand on a command line. The station and the line's programs read the same one.
inline constexpr wchar_t kDatabaseVariable[] = L"KOVRA5120_DATABASE";
// Its value, or nothing where it is not set or empty.
std::optional<std::wstring> databaseFromEnvironment();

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

// What a DBMS calls its types, and how it takes a time. Found from SQLGetInfo's DBMS name.
struct Dialect {
    const wchar_t* dbms;      // as SQL_DBMS_NAME gives it
    const wchar_t* text;      // short texts: ids, labels, outcomes
    const wchar_t* longText;  // texts of any length: board ids, reasons, screens
    const wchar_t* time;      // a UTC time
    bool timeAsText;          // bound as ISO 8601 text with Z (SQLite has no time type)
    const wchar_t* session;   // run once after connecting, or null
};

// The driver and the server (or file) a connection string names, for error lines. Never its
// password or its other fields.
struct ConnectionName {
    std::string driver, server;
    std::string line() const;  // "PostgreSQL Unicode on 127.0.0.1"
};
ConnectionName connectionName(std::wstring_view connectionString);

struct Timeouts {
    SQLULEN loginSeconds = 5;  // connecting: a server that accepts and says nothing
    SQLULEN querySeconds = 5;  // each statement
};

struct OpenFailure {
    enum class Kind { Refused, NoAnswer };
    Kind kind = Kind::NoAnswer;
    std::string text;  // one line: the driver and the server, and what went wrong
};

class Connection {
public:
    // Connects with autocommit off. An SQLite driver named without Timeout= gets the query
    // timeout as its wait for another writer's lock (its own default is 100 s). Refused: the driver manager knows no such driver or DSN
    // (SQLSTATE IM..., or not in its lists), or the string is empty. NoAnswer: anything else (no server, a timeout).
    static std::optional<Connection> open(const std::wstring& connectionString, const Timeouts& timeouts,
                                          OpenFailure& failure);

    // Runs one statement; returns the rows it changed, or nothing if it failed.
    std::optional<long long> execute(std::wstring_view sql, const std::vector<Value>& values = {});
    // Runs one query; returns its rows, or nothing if it failed.
    std::optional<std::vector<Row>> query(std::wstring_view sql, const std::vector<Value>& values = {});
    // Whether the catalog has a table of this name (SQLTables, so it works on any DBMS).
    std::optional<bool> tableExists(std::wstring_view name);
    bool commit();
    void rollback();

    const Dialect& dialect() const { return *m_dialect; }
    const ConnectionName& name() const { return m_name; }
    // The last failure, one line that names the driver and server.
    const std::string& error() const { return m_error; }
    // Makes `what` the last failure, for a caller that finds a result wrong (named as error() is).
    void noteFailure(const std::string& what) { m_error = m_name.line() + ": " + what; }

private:
    Connection() = default;
    bool failed(SQLSMALLINT type, SQLHANDLE handle, const char* what);
    std::optional<StatementHandle> run(std::wstring_view sql, const std::vector<Value>& values, const char* what);

    EnvironmentHandle m_environment;
    ConnectionHandle m_connection;
    const Dialect* m_dialect = nullptr;
    ConnectionName m_name;
    std::wstring m_secret;  // the password, only to keep it out of driver messages
    SQLULEN m_querySeconds = 5;
    std::string m_error;
};

}  // namespace linedb
