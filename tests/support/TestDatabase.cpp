// The tests' databases: SQLite in a test's folder, or the fixture's PostgreSQL server.
#include <gtest/gtest.h>

#include "TestDatabase.h"

#include "RunRecord.h"
#include "TestBoard.h"

// Googletest prints a parameter with this, so failures show the database's name.
void PrintTo(const TestDatabase& database, std::ostream* out) { *out << database.name; }

// SQLite first, then PostgreSQL; testDatabaseName turns each into its test name suffix.
const TestDatabase kTestDatabases[2] = {{"SQLite", false}, {"PostgreSQL", true}};

std::string testDatabaseName(const ::testing::TestParamInfo<TestDatabase>& info) { return info.param.name; }

// Wine's export is looked up at run time. Its result is a buffer on the process heap, freed here
// after copying; a null result gives an empty string.
std::string unixPath(const std::wstring& path) {
    // cppcheck reads a function pointer type as a cast
    // cppcheck-suppress cstyleCast
    using ToUnix = char*(CDECL*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return narrow(path);  // Windows itself: the drivers take Windows paths
    char* unix = toUnix(path.c_str());
    std::string out = unix ? unix : "";
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

std::wstring testConnection(const TestDatabase& database, const std::wstring& folder) {
    // SQLite needs no server: a line.db file in the test's folder, given by its Unix path.
    if (!database.postgres) return L"Driver={SQLite3};Database=" + wide(unixPath(folder + L"\\line.db"));
    // 32767 characters is the largest value an environment variable holds. The resize keeps the
    // length returned, 0 when the variable is unset, so the connection string stays empty and the
    // test fails.
    std::wstring file(32767, L'\0');
    file.resize(GetEnvironmentVariableW(L"KOVRA5120_TEST_POSTGRES", file.data(), DWORD(file.size())));
    const std::wstring connection = file.empty() ? L"" : wide(readFile(file));
    EXPECT_FALSE(connection.empty()) << "KOVRA5120_TEST_POSTGRES names no file with a connection string (the line_server fixture)";
    return connection;
}

std::vector<linedb::Row> readRows(const std::wstring& connection, const std::wstring& sql,
                                  const std::vector<linedb::Value>& values) {
    linedb::OpenFailure why;
    std::optional<linedb::Connection> db = linedb::Connection::open(connection, {}, why);
    EXPECT_TRUE(db) << why.text;
    if (!db) return {};
    std::optional<std::vector<linedb::Row>> found = db->query(sql, values);
    EXPECT_TRUE(found) << db->error();
    // The reading connection ends its transaction without changing anything.
    db->rollback();
    return found.value_or(std::vector<linedb::Row>{});
}

// Position 10 of the ISO text is the 'T' between date and time, and its last character is the 'Z'.
// Both are dropped for PostgreSQL.
std::string storedTime(const TestDatabase& database, const std::string& isoTime) {
    if (!database.postgres) return isoTime;
    std::string text = isoTime;
    text[10] = ' ';
    text.pop_back();
    return text;
}
