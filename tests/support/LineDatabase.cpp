// A test's own empty line database: a SQLite file, or a database of its own on the tests' PostgreSQL.
#include "LineDatabase.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "Odbc.h"
#include "RunRecord.h"
#include "TestBoard.h"

namespace {

// CREATE DATABASE runs outside a transaction only, so not through linedb's connections, which
// keep autocommit off: a bare connection of the test's own, on the server's first database.
std::string createDatabases(const std::wstring& connection, const std::vector<std::wstring>& names) {
    // odbc is declared before db, so db is released first, as ODBC requires of a connection and
    // its environment.
    linedb::EnvironmentHandle odbc;
    linedb::ConnectionHandle db;
    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) return "no ODBC environment";
    odbc.reset(handle);
    // ODBC requires the version to be set on the environment before a connection handle can be
    // allocated from it.
    SQLSetEnvAttr(odbc.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, odbc.get(), &handle))) return "no ODBC connection";
    db.reset(handle);
    // SQLDriverConnectW takes a non-const string, hence the copy.
    std::wstring text = connection;
    if (!SQL_SUCCEEDED(SQLDriverConnectW(db.get(), nullptr, text.data(), SQLSMALLINT(text.size()), nullptr, 0, nullptr,
                                         SQL_DRIVER_NOPROMPT))) {
        return "cannot connect to the line_server fixture's PostgreSQL";
    }
    for (const std::wstring& name : names) {
        // Dropping first means a database left by an earlier run of the same test starts empty
        // again. The names are spliced into the SQL without quoting, and makeLineDatabase reduces
        // them to lowercase letters, digits and underscores.
        for (const std::wstring& sql : {L"DROP DATABASE IF EXISTS " + name, L"CREATE DATABASE " + name}) {
            linedb::StatementHandle statement;
            if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, db.get(), &handle))) return "no ODBC statement";
            statement.reset(handle);
            std::wstring command = sql;
            // The first failure stops everything and names the statement, while an empty string
            // means that all statements succeeded.
            if (!SQL_SUCCEEDED(SQLExecDirectW(statement.get(), command.data(), SQL_NTS))) return "failed: " + narrow(sql);
        }
    }
    return {};
}

// Replaces the value after Database= up to the next semicolon and keeps the rest:
// "Driver=X;Database=line;Uid=k;" with report_a gives "Driver=X;Database=report_a;Uid=k;".
std::wstring withDatabase(const std::wstring& connection, const std::wstring& name) {
    const std::size_t at = connection.find(L"Database=");
    const std::size_t end = connection.find(L';', at);
    return connection.substr(0, at) + L"Database=" + name + (end == std::wstring::npos ? L"" : connection.substr(end));
}

}  // namespace

LineDatabase makeLineDatabase(const TestDatabase& kind, const std::wstring& folder, const std::string& test) {
    LineDatabase database;
    if (!kind.postgres) {
        // The SQLite connection comes from testConnection as it stands, and the empty database is
        // an empty.db file in the same folder, written as a forward-slash path by unixPath.
        database.connection = testConnection(kind, folder);
        database.emptyDatabase = L"Driver={SQLite3};Database=" + wide(unixPath(folder + L"\\empty.db"));
        // A file in a folder that does not exist, so opening it fails.
        database.silentServer = L"Driver={SQLite3};Database=/nonexistent/folder/line.db;";
        database.silentName = "SQLite3 on /nonexistent/folder/line.db";
        return database;
    }
    const std::wstring server = testConnection(kind, folder);
    // An empty server string means there is no server. problem is set and connection is left
    // empty, as the struct's fields say.
    if (server.empty()) {
        database.problem = "no PostgreSQL of the line_server fixture";
        return database;
    }
    // A database per test, so that tests that run at once never count each other's runs.
    std::string name = "report_" + test;
    // Letters are lowered because PostgreSQL folds unquoted identifiers to lower case, and every
    // other non-alphanumeric character becomes '_': the test "Report.Counts" gives
    // report_report_counts. The cast to unsigned char keeps isalnum defined for bytes above 127.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::isalnum(c) ? char(std::tolower(c)) : '_'; });
    const std::wstring used = wide(name), empty = wide(name + "_empty");
    database.problem = createDatabases(server, {used, empty});
    if (!database.problem.empty()) return database;
    database.connection = withDatabase(server, used);
    database.emptyDatabase = withDatabase(server, empty);
    // A port where nothing listens: the connection is refused at once.
    database.silentServer = L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=9;Database=line;Uid=kovra;";
    database.silentName = "PostgreSQL Unicode on 127.0.0.1:9";
    return database;
}

std::optional<std::string> refuseBoard(const TestDatabase& kind, const std::wstring& connection, const std::wstring& board) {
    linedb::OpenFailure why;
    std::optional<linedb::Connection> db = linedb::Connection::open(connection, {}, why);
    if (!db) return why.text;
    // On PostgreSQL, a CHECK makes every insert or update with that board_id fail. On SQLite, a
    // BEFORE INSERT trigger aborts the insert. Both are named line_rule, and the board id is
    // placed between single quotes in the SQL text.
    const std::wstring rule = kind.postgres ? L"ALTER TABLE burnin_run ADD CONSTRAINT line_rule CHECK (board_id <> '" + board + L"')"
                                            : L"CREATE TRIGGER line_rule BEFORE INSERT ON burnin_run WHEN NEW.board_id = '" + board +
                                                  L"' BEGIN SELECT RAISE(ABORT, 'not this board'); END";
    // The commit is needed because linedb connections keep autocommit off, and a failed step
    // returns the connection's error text.
    if (!db->execute(rule) || !db->commit()) return db->error();
    return std::nullopt;
}
