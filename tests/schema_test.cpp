// The schema's versions against the real drivers: a database without tables gets the whole
// schema once however many open it at once, a database of the first kit's tables is brought up
// to date with its rows, a newer one is left as it is, and a login that may not change the
// tables says so and changes nothing. Each case on SQLite and on the fixture's PostgreSQL.
#include <windows.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LineDatabase.h"
#include "Odbc.h"
#include "RunRecord.h"
#include "RunStore.h"
#include "Schema.h"
#include "TestBoard.h"
#include "TestDatabase.h"

namespace {

using linedb::Connection;
using linedb::OpenFailure;
using linedb::Row;
using linedb::RunStore;
using linedb::Value;

// The tables as the first kit made them, before kit_schema: what a line's database holds today.
// Written out here as that kit wrote them, so that the upgrade is tested against them and not
// against whatever this kit's code makes.
std::vector<std::wstring> firstKitTables(bool postgres) {
    const std::wstring text = postgres ? L"varchar(64)" : L"TEXT", longText = postgres ? L"text" : L"TEXT",
                       time = postgres ? L"timestamptz" : L"TEXT";
    return {
        L"CREATE TABLE burnin_run (run_id " + text + L" NOT NULL PRIMARY KEY, board_id " + longText + L" NOT NULL, station " +
            longText + L" NOT NULL, kit_version " + text + L" NOT NULL, started_at " + time + L" NOT NULL, heartbeat_at " + time +
            L" NOT NULL, ended_at " + time + L", outcome " + text + L" NOT NULL, cycles_passed INTEGER NOT NULL, failing_input " +
            text + L", failing_cycle INTEGER, failing_phase " + text + L", failing_byte INTEGER, reason " + longText +
            L", last_screen " + longText + L")",
        L"CREATE TABLE burnin_pair (run_id " + text + L" NOT NULL REFERENCES burnin_run (run_id), \"output\" " + text +
            L" NOT NULL, \"input\" " + text + L" NOT NULL, result " + text + L" NOT NULL, PRIMARY KEY (run_id, \"output\"))",
        // A finished run with its pairs, and a run whose station went away while it ran.
        L"INSERT INTO burnin_run VALUES ('old-pass', 'B-0001', 'ST-01', '1.0.0.0', '2026-11-02T08:00:00Z', "
        L"'2026-11-02T08:10:00Z', '2026-11-02T08:10:00Z', 'PASS', 100, NULL, NULL, NULL, NULL, NULL, 'GPI 17 = 1')",
        L"INSERT INTO burnin_pair VALUES ('old-pass', 'GPO_06', 'GPI_12', 'PASS'), ('old-pass', 'GPO_07', 'GPI_14', 'PASS'), "
        L"('old-pass', 'GPO_10', 'GPI_16', 'PASS'), ('old-pass', 'GPO_11', 'GPI_17', 'PASS')",
        L"INSERT INTO burnin_run VALUES ('old-running', 'B-0002', 'ST-02', '1.0.0.0', '2026-11-02T09:00:00Z', "
        L"'2026-11-02T09:00:40Z', NULL, 'RUNNING', 7, NULL, NULL, NULL, NULL, NULL, NULL)",
        // A board's history, inserted out of order: an ERROR (no first run), an ABORTED run (its
        // first), a FAIL and a PASS in one second (the FAIL's run_id first: its first verdict);
        // and a board that has only ever had an ERROR.
        L"INSERT INTO burnin_run VALUES ('old-3d', 'B-0003', 'ST-01', '1.0.0.0', '2026-11-03T08:00:00Z', "
        L"'2026-11-03T08:10:00Z', '2026-11-03T08:10:00Z', 'PASS', 100, NULL, NULL, NULL, NULL, NULL, NULL)",
        L"INSERT INTO burnin_run VALUES ('old-3c', 'B-0003', 'ST-01', '1.0.0.0', '2026-11-03T08:00:00Z', "
        L"'2026-11-03T08:10:00Z', '2026-11-03T08:10:00Z', 'FAIL', 4, 'GPI_12', 5, 'low', 1, NULL, NULL)",
        L"INSERT INTO burnin_run VALUES ('old-3b', 'B-0003', 'ST-01', '1.0.0.0', '2026-11-02T10:00:00Z', "
        L"'2026-11-02T10:01:00Z', '2026-11-02T10:01:00Z', 'ABORTED', 2, NULL, NULL, NULL, NULL, 'stopped at the station', NULL)",
        L"INSERT INTO burnin_run VALUES ('old-3a', 'B-0003', 'ST-01', '1.0.0.0', '2026-11-01T10:00:00Z', "
        L"'2026-11-01T10:00:00Z', '2026-11-01T10:00:00Z', 'ERROR', 0, NULL, NULL, NULL, NULL, 'the loopback test did not start', NULL)",
        L"INSERT INTO burnin_run VALUES ('old-4a', 'B-0004', 'ST-01', '1.0.0.0', '2026-11-01T11:00:00Z', "
        L"'2026-11-01T11:00:00Z', '2026-11-01T11:00:00Z', 'ERROR', 0, NULL, NULL, NULL, NULL, 'the loopback test did not start', NULL)",
    };
}

RunRecord passedRun(std::wstring runId) {
    RunRecord run;
    run.runId = std::move(runId);
    run.boardId = L"B-0002";
    run.station = L"ST-02";
    run.kitVersion = "1.0.0.0";
    run.start = *readIsoTime("2026-11-02T09:00:00Z");
    run.end = *readIsoTime("2026-11-02T09:10:00Z");
    run.outcome = Outcome::Pass;
    run.cyclesPassed = 100;
    run.lastScreen = "GPI 17 = 1\r\n";
    return run;
}

class SchemaVersion : public TestBoard, public ::testing::WithParamInterface<TestDatabase> {
protected:
    void SetUp() override {
        TestBoard::SetUp();
        m_database = makeLineDatabase(GetParam(), m_folder, ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(m_database.connection.empty()) << m_database.problem;
    }

    // Runs statements as the database's owner, in one transaction.
    void run(const std::vector<std::wstring>& statements, const std::wstring& connection) {
        OpenFailure why;
        std::optional<Connection> db = Connection::open(connection, {}, why);
        ASSERT_TRUE(db) << why.text;
        for (const std::wstring& sql : statements) ASSERT_TRUE(db->execute(sql)) << db->error();
        ASSERT_TRUE(db->commit()) << db->error();
    }
    void run(const std::vector<std::wstring>& statements) { run(statements, m_database.connection); }

    std::vector<Row> rows(const std::wstring& sql) { return readRows(m_database.connection, sql); }

    // kit_schema's rows, as another reader sees them.
    std::vector<Row> versions() { return rows(L"SELECT version FROM kit_schema"); }

    // The indexes of burnin_run that the kit made, by name (not the primary key's own).
    std::vector<std::string> indexes() {
        std::vector<std::string> names;
        for (const Row& row : rows(GetParam().postgres ? L"SELECT indexname FROM pg_indexes WHERE tablename = 'burnin_run' AND "
                                                         L"indexname <> 'burnin_run_pkey' ORDER BY indexname"
                                                       : L"SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                                         L"tbl_name = 'burnin_run' AND sql IS NOT NULL ORDER BY name")) {
            names.push_back(row[0].value_or(""));
        }
        return names;
    }

    ::LineDatabase m_database;
};

const std::vector<std::string> kIndexNames = {"burnin_run_board", "burnin_run_outcome", "burnin_run_started"};
using Text = std::optional<std::string>;

TEST_P(SchemaVersion, AnEmptyDatabaseGetsTheWholeSchemaOnceHoweverManyOpenIt) {
    constexpr int kOpeners = 8;
    std::vector<std::string> failures(kOpeners);
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpeners; ++i) {
        openers.emplace_back([&, i] {
            OpenFailure why;
            if (!RunStore::open(m_database.connection, why)) failures[i] = why.text.empty() ? "failed" : why.text;
        });
    }
    for (std::thread& opener : openers) opener.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(versions(), (std::vector<Row>{{Text(std::to_string(linedb::kSchemaVersion))}}));
    EXPECT_EQ(indexes(), kIndexNames);
}

TEST_P(SchemaVersion, TheFirstKitsTablesAreBroughtUpToDateWithTheirRows) {
    ASSERT_NO_FATAL_FAILURE(run(firstKitTables(GetParam().postgres)));
    OpenFailure why;
    std::optional<Connection> probe = Connection::open(m_database.connection, {}, why);
    ASSERT_TRUE(probe) << why.text;
    EXPECT_EQ(linedb::schemaVersion(*probe), std::optional<int>(1));

    std::optional<RunStore> store = RunStore::open(m_database.connection, why);
    ASSERT_TRUE(store) << why.text;
    EXPECT_EQ(linedb::schemaVersion(*probe), std::optional<int>(linedb::kSchemaVersion));
    EXPECT_EQ(versions(), (std::vector<Row>{{Text(std::to_string(linedb::kSchemaVersion))}}));
    EXPECT_EQ(indexes(), kIndexNames);
    // The rows as they were; the board's labels, which the first kit knew nothing of, null.
    EXPECT_EQ(rows(L"SELECT run_id, board_id, outcome, cycles_passed, part_number, revision, lot, fixture FROM burnin_run "
                   L"WHERE run_id IN ('old-pass', 'old-running') ORDER BY run_id"),
              (std::vector<Row>{{Text("old-pass"), Text("B-0001"), Text("PASS"), Text("100"), {}, {}, {}, {}},
                                {Text("old-running"), Text("B-0002"), Text("RUNNING"), Text("7"), {}, {}, {}, {}}}));
    EXPECT_EQ(rows(L"SELECT COUNT(*) FROM burnin_pair WHERE run_id = 'old-pass' AND result = 'PASS'"), (std::vector<Row>{{Text("4")}}));
    // Each board's first run and first verdict, from the runs there.
    const std::wstring boards = L"SELECT board_id, first_run, verdict_run FROM burnin_board ORDER BY board_id";
    EXPECT_EQ(rows(boards), (std::vector<Row>{{Text("B-0001"), Text("old-pass"), Text("old-pass")},
                                              {Text("B-0003"), Text("old-3b"), Text("old-3c")}}));

    // The run that was running when the old kit's station went away is completed by its record,
    // and a new run keeps its labels.
    EXPECT_EQ(store->finished(passedRun(L"old-running")), RunStore::Stored::Logged) << store->error();
    EXPECT_EQ(store->finished(passedRun(L"old-pass")), RunStore::Stored::AlreadyThere) << store->error();
    EXPECT_EQ(rows(boards), (std::vector<Row>{{Text("B-0001"), Text("old-pass"), Text("old-pass")},
                                              {Text("B-0002"), Text("old-running"), Text("old-running")},
                                              {Text("B-0003"), Text("old-3b"), Text("old-3c")}}));
    RunRecord labelled = passedRun(L"new-labelled");
    labelled.labels = {L"KOVRA-5120", L"C", L"L-2026-47", std::nullopt};
    EXPECT_TRUE(store->started(labelled)) << store->error();
    EXPECT_EQ(rows(L"SELECT run_id, outcome, cycles_passed, part_number, revision, lot, fixture FROM burnin_run WHERE run_id "
                   L"IN ('old-running', 'new-labelled') ORDER BY run_id"),
              (std::vector<Row>{{Text("new-labelled"), Text("RUNNING"), Text("0"), Text("KOVRA-5120"), Text("C"), Text("L-2026-47"), {}},
                                {Text("old-running"), Text("PASS"), Text("100"), {}, {}, {}, {}}}));
}

TEST_P(SchemaVersion, ANewerSchemaIsLeftAsItIsAndNothingIsWritten) {
    {
        OpenFailure why;
        ASSERT_TRUE(RunStore::open(m_database.connection, why)) << why.text;
    }
    const std::string newer = std::to_string(linedb::kSchemaVersion + 1);
    ASSERT_NO_FATAL_FAILURE(run({L"UPDATE kit_schema SET version = " + wide(newer)}));
    OpenFailure why;
    EXPECT_FALSE(RunStore::open(m_database.connection, why));
    // NoAnswer: a station's record then goes to the spool, and its run goes on as ever.
    EXPECT_EQ(why.kind, OpenFailure::Kind::NoAnswer);
    EXPECT_NE(why.text.find(": the database's schema is version " + newer + ", newer than this kit's " +
                            std::to_string(linedb::kSchemaVersion)),
              std::string::npos)
        << why.text;
    EXPECT_EQ(why.text.find('\n'), std::string::npos) << why.text;
    EXPECT_EQ(versions(), (std::vector<Row>{{Text(newer)}}));
    EXPECT_EQ(rows(L"SELECT COUNT(*) FROM burnin_run"), (std::vector<Row>{{Text("0")}}));
}

INSTANTIATE_TEST_SUITE_P(Drivers, SchemaVersion, ::testing::ValuesIn(kTestDatabases), testDatabaseName);

// A station's login with the rights to log runs and no more (PostgreSQL's roles; a SQLite file
// is the user's to change): an older schema it cannot upgrade is said, with what the
// administrator runs, and left as it was.
class SchemaRights : public SchemaVersion {};

TEST_P(SchemaRights, ALoginThatMayNotUpgradeSaysSoAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(run(firstKitTables(true)));
    const std::wstring role = L"kovra_station_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64());
    const std::wstring password = L"st-" + std::to_wstring(GetTickCount64());
    ASSERT_NO_FATAL_FAILURE(run({L"CREATE ROLE " + role + L" LOGIN PASSWORD '" + password + L"'",
                                 L"GRANT SELECT, INSERT, UPDATE ON burnin_run, burnin_pair TO " + role}));
    std::wstring station = m_database.connection;
    const std::wstring owner = L"Uid=kovra;Pwd={" + wide(kTestPassword) + L"}";
    ASSERT_NE(station.find(owner), std::wstring::npos);
    station.replace(station.find(owner), owner.size(), L"Uid=" + role + L";Pwd=" + password);

    OpenFailure why;
    EXPECT_FALSE(RunStore::open(station, why));
    EXPECT_EQ(why.kind, OpenFailure::Kind::NoAnswer);
    EXPECT_EQ(why.error.state.substr(0, 2), "42") << why.text;
    EXPECT_NE(why.text.find("the database's schema is version 1, older than this kit's " + std::to_string(linedb::kSchemaVersion) +
                            ", and this login may not bring it up to date: KOVRA5120_GPIO_Line.exe schema --dbms postgresql "
                            "--from 1 prints the SQL that does"),
              std::string::npos)
        << why.text;
    EXPECT_EQ(why.text.find(utf8(password)), std::string::npos) << why.text;
    EXPECT_EQ(indexes(), std::vector<std::string>{});
    EXPECT_EQ(rows(L"SELECT COUNT(*) FROM pg_tables WHERE tablename = 'kit_schema'"), (std::vector<Row>{{Text("0")}}));
}

INSTANTIATE_TEST_SUITE_P(Drivers, SchemaRights, ::testing::Values(kTestDatabases[1]), testDatabaseName);

}  // namespace
