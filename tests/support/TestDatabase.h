// The line's databases of the tests: a SQLite file in a test's own folder, or the PostgreSQL
// server the line_server fixture started (KOVRA5120_TEST_POSTGRES names the file that holds its
// connection string, whose password tests look for where it must not be).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Odbc.h"

struct TestDatabase {
    const char* name;
    bool postgres;
};
void PrintTo(const TestDatabase& database, std::ostream* out);

// Both, for INSTANTIATE_TEST_SUITE_P, named SQLite and PostgreSQL.
extern const TestDatabase kTestDatabases[2];
std::string testDatabaseName(const ::testing::TestParamInfo<TestDatabase>& info);

// The connection string: SQLite's file in `folder`, or the fixture's server. Empty, with a
// test failure, if the fixture's file is missing.
std::wstring testConnection(const TestDatabase& database, const std::wstring& folder);

// The password of the fixture's server, which nothing may show.
constexpr char kTestPassword[] = "Pw-7x;Q!secret";

// The rows of a query through a connection of its own, as another reader of the line sees them.
std::vector<linedb::Row> readRows(const std::wstring& connection, const std::wstring& sql,
                                  const std::vector<linedb::Value>& values = {});

// A time as the driver reads it back: PostgreSQL's timestamptz in the session's zone, which the
// kit makes UTC ("2026-12-17 01:55:25"), or the ISO text SQLite holds ("2026-12-17T01:55:25Z").
std::string storedTime(const TestDatabase& database, const std::string& isoTime);

// The Unix path of a Windows path under Wine (the drivers are Unix libraries).
std::string unixPath(const std::wstring& path);
