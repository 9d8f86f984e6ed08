// The wide-character ODBC calls behind Connection: connecting with bounded waits, binding every
// value, fetching rows as text, and diagnostics made into one line without the password.
#include "Odbc.h"

#include <algorithm>

#include "Text.h"

namespace linedb {

namespace {

// The SQLSTATE classes that say what a failure means for a record; any other is "no answer".
struct FaultClass {
    const char* prefix;
    Fault fault;
};
constexpr FaultClass kFaultClasses[] = {
    {"22", Fault::Refused},     // data exception: a value too long, out of range, of the wrong type
    {"23", Fault::Refused},     // integrity constraint violation
    {"42", Fault::RefusesAll},  // a right the role lacks, a statement the database does not take
    {"28", Fault::RefusesAll},  // invalid authorization
    {"25", Fault::RefusesAll},  // invalid transaction state: a read-only database or role
    {"0A", Fault::RefusesAll},  // a feature not supported
};

// The fields of a connection string, KEY=value;KEY={value; with braces}, keys in upper case.
std::vector<std::pair<std::wstring, std::wstring>> fields(std::wstring_view text) {
    std::vector<std::pair<std::wstring, std::wstring>> found;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t equals = text.find(L'=', at);
        if (equals == std::wstring_view::npos) break;
        std::wstring key(text.substr(at, equals - at));
        key.erase(0, key.find_first_not_of(L' '));
        key.erase(key.find_last_not_of(L' ') + 1);
        std::wstring value;
        at = equals + 1;
        if (at < text.size() && text[at] == L'{') {
            for (++at; at < text.size(); ++at) {
                if (text[at] == L'}') {
                    if (at + 1 < text.size() && text[at + 1] == L'}') {
                        value += L'}';
                        ++at;
                        continue;
                    }
                    ++at;
                    break;
                }
                value += text[at];
            }
            at = std::min(text.size(), text.find(L';', at) == std::wstring_view::npos ? text.size() : text.find(L';', at) + 1);
        } else {
            const std::size_t end = std::min(text.size(), text.find(L';', at));
            value = text.substr(at, end - at);
            at = end + 1;
        }
        found.emplace_back(upper(key), value);
    }
    return found;
}

std::wstring field(const std::vector<std::pair<std::wstring, std::wstring>>& all, std::initializer_list<const wchar_t*> keys) {
    for (const wchar_t* key : keys) {
        for (const auto& [name, value] : all) {
            if (name == key) return value;
        }
    }
    return {};
}

// What a failure means for a record, from its SQLSTATE's class; for a driver that says HY000
// (S1000 in ODBC 2's words) for all, from what its own number means in the dialect.
Fault faultOf(const Error& error, const Dialect* dialect) {
    std::string state = error.state;
    if (dialect && (state == "HY000" || state == "S1000")) {
        for (const NativeState& native : dialect->nativeStates) {
            if (native.native == error.native) state = native.state;
        }
    }
    for (const FaultClass& known : kFaultClasses) {
        if (state.starts_with(known.prefix)) return known.fault;
    }
    return Fault::NoAnswer;
}

// A driver's message on one line, with the password taken out should a driver ever echo it.
std::string oneLine(std::wstring text, const std::wstring& secret) {
    if (!secret.empty()) {
        for (std::size_t at = text.find(secret); at != std::wstring::npos; at = text.find(secret, at)) {
            text.replace(at, secret.size(), L"***");
        }
    }
    std::wstring out;
    for (wchar_t c : text) {
        const bool space = c == L'\r' || c == L'\n' || c == L'\t';
        if (space && (out.empty() || out.back() == L' ')) continue;
        out += space ? L' ' : c;
    }
    while (!out.empty() && out.back() == L' ') out.pop_back();
    return utf8(out);
}

struct Diagnostic {
    std::wstring state, message;
    long native = 0;
};

// The first diagnostic record that is no warning (the driver manager puts a 01000 warning
// before its IM003), else the first: its SQLSTATE, its driver's number and its message.
Diagnostic diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
    Diagnostic first{L"", L"no diagnostic", 0};
    for (SQLSMALLINT record = 1; record <= 8; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, record, state, &native, message, SQLSMALLINT(std::size(message)), &length))) break;
        Diagnostic found{
            reinterpret_cast<wchar_t*>(state),
            std::wstring(reinterpret_cast<wchar_t*>(message), std::min<std::size_t>(std::max<SQLSMALLINT>(length, 0), std::size(message) - 1)),
            long(native)};
        if (!found.state.starts_with(L"01")) return found;
        if (record == 1) first = std::move(found);
    }
    return first;
}

// Whether the driver manager knows the driver or the DSN a connection string names. A driver
// named by its file is taken as known: only its loading can tell.
bool knownToDriverManager(SQLHENV environment, std::wstring_view connectionString) {
    const auto all = fields(connectionString);
    const std::wstring dsn = field(all, {L"DSN"}), driver = field(all, {L"DRIVER"});
    if (dsn.empty() && (driver.empty() || driver.find_first_of(L"/\\.") != std::wstring::npos)) return true;
    const std::wstring wanted = upper(dsn.empty() ? driver : dsn);
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[256] = {}, about[512] = {};
        SQLSMALLINT nameLength = 0, aboutLength = 0;
        const SQLRETURN got = dsn.empty() ? SQLDriversW(environment, direction, name, 256, &nameLength, about, 512, &aboutLength)
                                          : SQLDataSourcesW(environment, direction, name, 256, &nameLength, about, 512, &aboutLength);
        if (!SQL_SUCCEEDED(got)) return false;
        if (upper(reinterpret_cast<wchar_t*>(name)) == wanted) return true;
        direction = SQL_FETCH_NEXT;
    }
}

// The dialect of the connection's DBMS, by the name its driver gives.
const Dialect& dialectOf(SQLHDBC connection) {
    SQLWCHAR name[128] = {};
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(connection, SQL_DBMS_NAME, name, sizeof name, &length))) return dialectOfDbms(L"");
    return dialectOfDbms(reinterpret_cast<wchar_t*>(name));
}

// A parameter's bound storage: it must stay where it is until the statement has run.
struct Bound {
    std::wstring text;
    SQLINTEGER integer = 0;
    SQL_TIMESTAMP_STRUCT time{};
    SQLLEN indicator = 0;
};


// How many rows one SQLFetch brings where the driver can read any row of a block again: through
// Wine's odbc32 each call costs microseconds, more than a row's own work.
constexpr SQLULEN kBlockRows = 512;
// The characters bound per cell: the column's display size, within these. A value longer than
// its cell is read whole with SQLGetData; a cell too narrow for the column's usual values would
// send every row that way (psqlODBC sizes a timestamptz shorter than the text it gives).
constexpr SQLLEN kNarrowestCell = 32;
constexpr SQLLEN kWidestCell = 128;

// One column's cells for a block of rows: `width` characters each (0: not bound), and the length
// in bytes the driver gives of each value, or SQL_NULL_DATA, or SQL_NO_TOTAL.
struct BoundColumn {
    SQLLEN width = 0;
    std::vector<wchar_t> text;
    std::vector<SQLLEN> length;
};

// Reads one cell of the current row whole, in parts, as long as it is; `null` where it is null.
bool readWhole(SQLHANDLE handle, SQLUSMALLINT column, std::wstring& text, bool& null) {
    text.clear();
    null = false;
    for (;;) {
        wchar_t part[512];
        SQLLEN length = 0;
        const SQLRETURN got = SQLGetData(handle, column, SQL_C_WCHAR, part, sizeof part, &length);
        if (got == SQL_NO_DATA) return true;
        if (!SQL_SUCCEEDED(got)) return false;
        if (length == SQL_NULL_DATA) {
            null = true;
            return true;
        }
        const std::size_t held = std::size(part) - 1;
        const bool more = got == SQL_SUCCESS_WITH_INFO && (length == SQL_NO_TOTAL || std::size_t(length) / sizeof(wchar_t) > held);
        text.append(part, more ? held : std::size_t(length) / sizeof(wchar_t));
        if (!more) return true;
    }
}

// How the driver lets a query's rows be read: a block per call and any row's long value again
// (SQLGetData on a bound column of a block's row), a row per call with its long values read
// again, or cell by cell.
Connection::FetchKind fetchKindOf(SQLHDBC connection) {
    SQLUINTEGER extensions = 0;
    if (!SQL_SUCCEEDED(SQLGetInfoW(connection, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr))) {
        return Connection::FetchKind::Cells;
    }
    if (!(extensions & SQL_GD_BOUND)) return Connection::FetchKind::Cells;
    return (extensions & SQL_GD_BLOCK) ? Connection::FetchKind::Blocks : Connection::FetchKind::Rows;
}
}  // namespace

Value Value::of(long long number) {
    Value value;
    value.kind = Kind::Integer;
    value.null = false;
    value.integer = number;
    return value;
}

Value Value::of(std::wstring_view text) {
    Value value;
    value.kind = Kind::Text;
    value.null = false;
    value.text = text;
    return value;
}

Value Value::of(const std::string& utf8Text) { return of(std::wstring_view(wide(utf8Text))); }

Value Value::of(const SYSTEMTIME& utc) {
    Value value;
    value.kind = Kind::Time;
    value.null = false;
    value.time = utc;
    return value;
}

Value Value::nullOf(Kind kind) {
    Value value;
    value.kind = kind;
    return value;
}

std::string Error::line() const {
    std::string out = where;
    const auto add = [&](const std::string& part) { out += (out.empty() ? "" : ": ") + part; };
    if (!doing.empty()) add(doing);
    if (!state.empty() || !message.empty()) add((state.empty() ? std::string() : "[" + state + "] ") + message);
    if (!hint.empty()) out += " (" + hint + ")";
    return out;
}

std::string ConnectionName::line() const {
    return (driver.empty() ? std::string("an ODBC driver") : driver) + " on " + (server.empty() ? std::string("its default server") : server);
}

ConnectionName connectionName(std::wstring_view connectionString) {
    const auto all = fields(connectionString);
    ConnectionName name;
    const std::wstring dsn = field(all, {L"DSN", L"FILEDSN"});
    name.driver = !dsn.empty() ? "DSN " + utf8(dsn) : utf8(field(all, {L"DRIVER"}));
    std::wstring server = field(all, {L"SERVER", L"SERVERNAME", L"HOST", L"ADDRESS", L"ADDR"});
    const std::wstring port = field(all, {L"PORT"});
    if (!server.empty() && !port.empty()) server += L":" + port;
    name.server = !server.empty() ? utf8(server) : utf8(field(all, {L"DATABASE", L"DBQ"}));
    return name;
}

std::wstring driverNamed(std::wstring_view connectionString) { return field(fields(connectionString), {L"DRIVER"}); }

std::wstring withSetting(const std::wstring& connectionString, std::wstring_view setting) {
    const std::wstring_view key = setting.substr(0, setting.find(L'='));
    const auto all = fields(connectionString);
    if (std::any_of(all.begin(), all.end(), [&](const auto& given) { return given.first == upper(key); })) return connectionString;
    return connectionString + (connectionString.empty() || connectionString.ends_with(L';') ? L"" : L";") + std::wstring(setting);
}

std::optional<Connection> Connection::open(const std::wstring& connectionString, const Timeouts& timeouts,
                                           OpenFailure& failure) {
    Connection db;
    db.m_name = connectionName(connectionString);
    db.m_secret = field(fields(connectionString), {L"PWD", L"PASSWORD"});
    db.m_querySeconds = timeouts.querySeconds;
    const auto failWith = [&](OpenFailure::Kind kind, Error error) -> std::optional<Connection> {
        failure.kind = kind;
        failure.error = std::move(error);
        failure.text = failure.error.line();
        return std::nullopt;
    };
    const auto fail = [&](OpenFailure::Kind kind, const std::string& what) { return failWith(kind, Error{db.m_name.line(), "", "", 0, what}); };
    if (connectionString.empty()) return fail(OpenFailure::Kind::Refused, "the connection string is empty");

    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) {
        return fail(OpenFailure::Kind::Refused, "no ODBC driver manager");
    }
    db.m_environment.reset(handle);
    SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    handle = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, db.m_environment.get(), &handle))) {
        return fail(OpenFailure::Kind::Refused, "no ODBC connection handle");
    }
    db.m_connection.reset(handle);
    SQLSetConnectAttrW(handle, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeouts.loginSeconds), 0);
    SQLSetConnectAttrW(handle, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeouts.querySeconds), 0);

    std::wstring text = connectionString;
    // Another station's transaction on the same file: wait for it as long as for a statement,
    // not the driver's own wait (SQLite's takes no query timeout for it).
    const Dialect* driver = dialectOfDriver(driverNamed(connectionString));
    if (driver && driver->lockWait) text = withSetting(text, driver->lockWait + std::to_wstring(timeouts.querySeconds * 1000));
    SQLSMALLINT outLength = 0;
    const SQLRETURN connected = SQLDriverConnectW(handle, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQLSMALLINT(text.size()),
                                                  nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(connected)) {
        const Diagnostic found = diagnostic(SQL_HANDLE_DBC, handle);
        // Released here, so that the handle's disconnect does not meet a connection never made.
        SQLFreeHandle(SQL_HANDLE_DBC, db.m_connection.release());
        const bool refused = found.state.starts_with(L"IM") || !knownToDriverManager(db.m_environment.get(), connectionString);
        Error unconnected{db.m_name.line(), "", utf8(found.state), found.native, oneLine(found.message, db.m_secret)};
        unconnected.fault = faultOf(unconnected, nullptr);
        return failWith(refused ? OpenFailure::Kind::Refused : OpenFailure::Kind::NoAnswer, std::move(unconnected));
    }
    if (!SQL_SUCCEEDED(SQLSetConnectAttrW(handle, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0))) {
        db.failed(SQL_HANDLE_DBC, handle, "autocommit off");
        return failWith(OpenFailure::Kind::NoAnswer, db.m_error);
    }
    db.m_dialect = &dialectOf(handle);
    db.m_fetch = fetchKindOf(handle);
    if (db.m_dialect->session && (!db.execute(db.m_dialect->session) || !db.commit())) {
        return failWith(OpenFailure::Kind::NoAnswer, db.m_error);
    }

    return db;
}

bool Connection::failed(SQLSMALLINT type, SQLHANDLE handle, const char* what) {
    const Diagnostic found = diagnostic(type, handle);
    m_error = Error{m_name.line(), what, utf8(found.state), found.native, oneLine(found.message, m_secret)};
    m_error.fault = faultOf(m_error, m_dialect);
    return false;
}

std::optional<StatementHandle> Connection::run(std::wstring_view sql, const std::vector<Value>& values, const char* what) {
    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_connection.get(), &handle))) {
        failed(SQL_HANDLE_DBC, m_connection.get(), what);
        return std::nullopt;
    }
    StatementHandle statement(handle);
    SQLSetStmtAttrW(handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(m_querySeconds), 0);
    std::wstring text(sql);
    if (!SQL_SUCCEEDED(SQLPrepareW(handle, reinterpret_cast<SQLWCHAR*>(text.data()), SQLINTEGER(text.size())))) {
        failed(SQL_HANDLE_STMT, handle, what);
        return std::nullopt;
    }
    std::vector<Bound> bound(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& value = values[i];
        Bound& slot = bound[i];
        slot.indicator = value.null ? SQL_NULL_DATA : 0;
        SQLRETURN done = SQL_ERROR;
        const SQLUSMALLINT number = SQLUSMALLINT(i + 1);
        if (value.kind == Value::Kind::Integer) {
            slot.integer = SQLINTEGER(value.integer);
            done = SQLBindParameter(handle, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &slot.integer, 0, &slot.indicator);
        } else if (value.kind == Value::Kind::Time && !m_dialect->timeAsText) {
            slot.time = {SQLSMALLINT(value.time.wYear), value.time.wMonth, value.time.wDay, value.time.wHour, value.time.wMinute,
                         value.time.wSecond, 0};
            done = SQLBindParameter(handle, number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, &slot.time,
                                    sizeof slot.time, &slot.indicator);
        } else {
            slot.text = value.kind == Value::Kind::Time ? (value.null ? L"" : wide(isoTime(value.time))) : value.text;
            if (!value.null) slot.indicator = SQLLEN(slot.text.size() * sizeof(wchar_t));
            done = SQLBindParameter(handle, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, std::max<SQLULEN>(slot.text.size(), 1), 0,
                                    slot.text.data(), SQLLEN((slot.text.size() + 1) * sizeof(wchar_t)), &slot.indicator);
        }
        if (!SQL_SUCCEEDED(done)) {
            failed(SQL_HANDLE_STMT, handle, what);
            return std::nullopt;
        }
    }
    const SQLRETURN executed = SQLExecute(handle);
    if (!SQL_SUCCEEDED(executed) && executed != SQL_NO_DATA) {
        failed(SQL_HANDLE_STMT, handle, what);
        return std::nullopt;
    }
    return statement;
}

std::optional<long long> Connection::execute(std::wstring_view sql, const std::vector<Value>& values) {
    const std::optional<StatementHandle> statement = run(sql, values, "a statement");
    if (!statement) return std::nullopt;
    SQLLEN rows = 0;
    if (!SQL_SUCCEEDED(SQLRowCount(statement->get(), &rows))) rows = 0;
    return std::max<long long>(rows, 0);
}

std::optional<std::vector<Row>> Connection::query(std::wstring_view sql, const std::vector<Value>& values) {
    std::vector<Row> rows;
    if (!forEachRow(sql, values, [&](const Row& row) {
            rows.push_back(row);
            return true;
        })) {
        return std::nullopt;
    }
    return rows;
}

bool Connection::forEachRow(std::wstring_view sql, const std::vector<Value>& values, const std::function<bool(const Row&)>& each) {
    // The cells' buffers are declared before the statement, so that they outlive every fetch of it.
    std::vector<BoundColumn> bound;
    std::vector<SQLUSMALLINT> statuses;
    SQLULEN fetchedRows = 0;
    const std::optional<StatementHandle> statement = run(sql, values, "a query");
    if (!statement) return false;
    SQLHANDLE handle = statement->get();
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(handle, &columns))) return failed(SQL_HANDLE_STMT, handle, "a query");

    SQLULEN blockRows = m_fetch == FetchKind::Blocks ? kBlockRows : 1;
    if (blockRows > 1) {
        // A driver may take a smaller block than asked (01S02): the one it took is the one to read.
        if (!SQL_SUCCEEDED(SQLSetStmtAttrW(handle, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows), 0)) ||
            !SQL_SUCCEEDED(SQLGetStmtAttrW(handle, SQL_ATTR_ROW_ARRAY_SIZE, &blockRows, 0, nullptr)) || blockRows == 0) {
            return failed(SQL_HANDLE_STMT, handle, "a query");
        }
    }
    statuses.assign(blockRows, SQL_ROW_SUCCESS);
    if (!SQL_SUCCEEDED(SQLSetStmtAttrW(handle, SQL_ATTR_ROWS_FETCHED_PTR, &fetchedRows, 0)) ||
        !SQL_SUCCEEDED(SQLSetStmtAttrW(handle, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0))) {
        return failed(SQL_HANDLE_STMT, handle, "a query");
    }
    bound.resize(static_cast<std::size_t>(columns));
    if (m_fetch != FetchKind::Cells) {
        for (SQLSMALLINT column = 1; column <= columns; ++column) {
            BoundColumn& cells = bound[std::size_t(column - 1)];
            SQLLEN display = 0;
            if (!SQL_SUCCEEDED(SQLColAttributeW(handle, SQLUSMALLINT(column), SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display))) {
                display = 0;
            }
            cells.width = std::clamp<SQLLEN>(display, kNarrowestCell, kWidestCell) + 1;  // and its terminator
            cells.text.resize(std::size_t(cells.width) * blockRows);
            cells.length.resize(blockRows);
            if (!SQL_SUCCEEDED(SQLBindCol(handle, SQLUSMALLINT(column), SQL_C_WCHAR, cells.text.data(),
                                          SQLLEN(std::size_t(cells.width) * sizeof(wchar_t)), cells.length.data()))) {
                return failed(SQL_HANDLE_STMT, handle, "a query");
            }
        }
    }

    // One row's storage for the whole result: its cells keep their capacity from row to row.
    Row row(static_cast<std::size_t>(columns));
    std::wstring text;
    for (;;) {
        fetchedRows = 0;
        const SQLRETURN fetched = SQLFetch(handle);
        if (fetched == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(fetched)) return failed(SQL_HANDLE_STMT, handle, "a query");
        for (SQLULEN at = 0; at < std::min(fetchedRows, blockRows); ++at) {
            if (statuses[at] == SQL_ROW_NOROW) break;
            if (statuses[at] == SQL_ROW_ERROR) return failed(SQL_HANDLE_STMT, handle, "a query");
            bool positioned = blockRows == 1;
            for (SQLSMALLINT column = 1; column <= columns; ++column) {
                const BoundColumn& cells = bound[std::size_t(column - 1)];
                std::optional<std::string>& cell = row[std::size_t(column - 1)];
                const SQLLEN length = cells.width > 0 ? cells.length[at] : SQL_NO_TOTAL;
                if (length == SQL_NULL_DATA) {
                    cell.reset();
                    continue;
                }
                if (length >= 0 && std::size_t(length) / sizeof(wchar_t) < std::size_t(cells.width)) {
                    if (!cell) cell.emplace();
                    assignUtf8(*cell, std::wstring_view(cells.text.data() + std::size_t(cells.width) * at, std::size_t(length) / sizeof(wchar_t)));
                    continue;
                }
                // Longer than its buffer, or of no length the driver could tell: read whole from
                // the row itself, never cut short.
                if (!positioned && !SQL_SUCCEEDED(SQLSetPos(handle, SQLSETPOSIROW(at + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE))) {
                    return failed(SQL_HANDLE_STMT, handle, "a query");
                }
                positioned = true;
                bool null = false;
                if (!readWhole(handle, SQLUSMALLINT(column), text, null)) return failed(SQL_HANDLE_STMT, handle, "a query");
                if (null) {
                    cell.reset();
                } else {
                    cell = utf8(text);
                }
            }
            if (!each(row)) {
                noteFailure("a query: stopped by its reader");
                return false;
            }
        }
    }
    return true;
}

std::optional<bool> Connection::tableExists(std::wstring_view name) {
    SQLHANDLE handle = SQL_NULL_HANDLE;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, m_connection.get(), &handle))) {
        failed(SQL_HANDLE_DBC, m_connection.get(), "the catalog");
        return std::nullopt;
    }
    StatementHandle statement(handle);
    SQLSetStmtAttrW(handle, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(m_querySeconds), 0);
    std::wstring table(name), type = L"TABLE";
    if (!SQL_SUCCEEDED(SQLTablesW(handle, nullptr, 0, nullptr, 0, reinterpret_cast<SQLWCHAR*>(table.data()), SQLSMALLINT(table.size()),
                                  reinterpret_cast<SQLWCHAR*>(type.data()), SQLSMALLINT(type.size())))) {
        failed(SQL_HANDLE_STMT, handle, "the catalog");
        return std::nullopt;
    }
    // The name is a pattern, in which _ stands for any character: each row's name must be it.
    for (;;) {
        const SQLRETURN fetched = SQLFetch(handle);
        if (fetched == SQL_NO_DATA) return false;
        if (!SQL_SUCCEEDED(fetched)) {
            failed(SQL_HANDLE_STMT, handle, "the catalog");
            return std::nullopt;
        }
        wchar_t found[256] = {};
        SQLLEN length = 0;
        if (SQL_SUCCEEDED(SQLGetData(handle, 3, SQL_C_WCHAR, found, sizeof found, &length)) && length != SQL_NULL_DATA &&
            CompareStringOrdinal(found, -1, name.data(), int(name.size()), TRUE) == CSTR_EQUAL) {
            return true;
        }
    }
}

bool Connection::commit() {
    if (SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, m_connection.get(), SQL_COMMIT))) return true;
    return failed(SQL_HANDLE_DBC, m_connection.get(), "commit");
}

void Connection::rollback() { SQLEndTran(SQL_HANDLE_DBC, m_connection.get(), SQL_ROLLBACK); }

bool Connection::beginSnapshot(std::wstring_view shared) {
    rollback();
    if (shared.empty()) return !m_dialect->snapshot || execute(m_dialect->snapshot).has_value();
    // The name goes into the statement as a literal (no DBMS binds one here): only the
    // characters a name is made of. One statement, so that the driver puts nothing between the
    // two (psqlODBC's savepoint before a statement would make the second a subtransaction's).
    const bool plain = std::all_of(shared.begin(), shared.end(), [](wchar_t c) { return iswxdigit(c) || c == L'-'; });
    if (!m_dialect->importSnapshot || !plain) {
        noteFailure("no snapshot of that name to share");
        return false;
    }
    return execute(std::wstring(m_dialect->snapshot) + L"; " + m_dialect->importSnapshot + L" '" + std::wstring(shared) + L"'").has_value();
}

std::optional<std::wstring> Connection::exportSnapshot() {
    if (!m_dialect->exportSnapshot) return std::nullopt;
    const std::optional<std::vector<Row>> rows = query(m_dialect->exportSnapshot);
    if (!rows) return std::nullopt;
    if (rows->size() != 1 || rows->front().empty() || !rows->front()[0]) {
        noteFailure("the snapshot was not named");
        return std::nullopt;
    }
    return wide(*rows->front()[0]);
}

}  // namespace linedb
