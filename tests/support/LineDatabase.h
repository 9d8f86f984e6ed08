// A line database of a test's own, empty, for the report's tests: a SQLite file in the test's
// folder, or a database of its own on the line_server fixture's PostgreSQL (TestDatabase.h), so
// that tests that run at once never count each other's runs.
#pragma once

#include <optional>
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

// A rule of the line's own, as a line's database may have, that refuses the runs of one board:
// a CHECK on PostgreSQL (SQLSTATE 23514), a trigger's RAISE on SQLite (its code 19). The kit's
// tables must be there. Returns what went wrong, or nothing.
std::optional<std::string> refuseBoard(const TestDatabase& kind, const std::wstring& connection, const std::wstring& board);
