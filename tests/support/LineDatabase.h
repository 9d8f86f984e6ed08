// A line database of a test's own, empty, for the report's tests: a SQLite file in the test's
// folder, or a database of its own on the line_server fixture's PostgreSQL (TestDatabase.h), so
// that tests that run at once never count each other's runs.
#pragma once

#include <string>

#include "TestDatabase.h"

struct LineDatabase {
    std::wstring connection;     // the test's database, with no tables yet
    std::wstring emptyDatabase;  // a second one that stays without tables
    std::wstring silentServer;   // the same driver where no server answers
    std::string silentName;      // what an error line names for it
    std::string problem;         // why there is none, if connection is empty
};

// `folder` is the test's own; `test` names the test, for the PostgreSQL databases.
LineDatabase makeLineDatabase(const TestDatabase& kind, const std::wstring& folder, const std::string& test);
