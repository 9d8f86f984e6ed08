// A line database of a test's own, empty: a SQLite file in the test's folder, or a database of
// its own on the PostgreSQL server that the line_server fixture starts.
#pragma once

#include <string>
#include <vector>

struct LineDatabaseKind {
    const char* name;
    bool postgres;
};
std::vector<const LineDatabaseKind*> lineDatabaseKinds();

struct LineDatabase {
    std::wstring connection;     // the test's database, with no tables yet
    std::wstring emptyDatabase;  // a second one that stays without tables
    std::wstring silentServer;   // the same driver where no server answers
    std::string silentName;      // what an error line names for it
    std::string problem;         // why there is none, if connection is empty
};

// `folder` is the test's own; `test` names the test, for the PostgreSQL databases.
LineDatabase makeLineDatabase(const LineDatabaseKind& kind, const std::wstring& folder, const std::string& test);

// The host's path of a file under Wine, which the Unix drivers take (Windows itself: as it is).
std::string unixPath(const std::wstring& path);
