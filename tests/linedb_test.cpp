// The line's database code (linedb/) against the real drivers, with no station in between: the
// record read back as it was written, the rows of finished and running runs read back through
// ODBC, a run logged once, the spool uploaded, and the connection strings that are refused or
// do not answer. Each database case runs on SQLite (a file of the test's own) and on the
// PostgreSQL server that the fixture line_server.py starts.
#include <winsock2.h>
#include <windows.h>


#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Odbc.h"
#include "RunRecord.h"
#include "RunStore.h"
#include "Spool.h"
#include "TestBoard.h"
#include "TestDatabase.h"
#include "WholeFile.h"

namespace {

using linedb::Connection;
using linedb::OpenFailure;
using linedb::Row;
using linedb::RunStore;
using linedb::Value;

SYSTEMTIME utc(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

RunRecord passedRun() {
    RunRecord run;
    run.runId = newRunId();
    run.boardId = L"B-0412";
    run.station = L"BENCH-3";
    run.kitVersion = "1.0.0.0";
    run.start = utc(2026, 12, 17, 1, 55, 25);
    run.end = utc(2026, 12, 17, 1, 55, 43);
    run.outcome = Outcome::Pass;
    run.cyclesPassed = 3;
    run.lastScreen = "[KOVRA-5120] Auto test GPI and GPO, Test times = 3\r\nGPI 12 = 1\r\n";
    return run;
}

RunRecord failedRun() {
    RunRecord run = passedRun();
    run.outcome = Outcome::Fail;
    run.cyclesPassed = 2;
    run.failure = LoopbackFailure{3, Phase::Low, 14, 1};
    run.lastScreen = "GPI 14 = 1\r\nGPI14 Test Failed\r\n";
    return run;
}

RunRecord erroredRun() {
    RunRecord run = passedRun();
    run.outcome = Outcome::Error;
    run.cyclesPassed = 0;
    run.reason = "the loopback test showed no new cycle for 15 s";
    return run;
}

// ---- The record ----

struct RecordCase {
    const char* name;
    RunRecord (*make)();
};
void PrintTo(const RecordCase& record, std::ostream* out) { *out << record.name; }

class RecordJson : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordJson, ReadsBackWhatItWrote) {
    RunRecord run = GetParam().make();
    run.boardId = L"rack \"7\" \\ <a&b> \u00e9\u4e2d";
    const std::string text = recordJson(run);
    const std::optional<RunRecord> back = readRecord(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->runId, run.runId);
    EXPECT_EQ(back->boardId, run.boardId);
    EXPECT_EQ(back->station, run.station);
    EXPECT_EQ(back->kitVersion, run.kitVersion);
    EXPECT_EQ(isoTime(back->start), "2026-12-17T01:55:25Z");
    EXPECT_EQ(isoTime(back->end), "2026-12-17T01:55:43Z");
    EXPECT_EQ(back->outcome, run.outcome);
    EXPECT_EQ(back->cyclesPassed, run.cyclesPassed);
    ASSERT_EQ(back->failure.has_value(), run.failure.has_value());
    if (run.failure) {
        EXPECT_EQ(back->failure->cycle, run.failure->cycle);
        EXPECT_EQ(back->failure->phase, run.failure->phase);
        EXPECT_EQ(back->failure->input, run.failure->input);
        EXPECT_EQ(back->failure->byte, run.failure->byte);
    }
    EXPECT_EQ(back->reason, run.reason);
    EXPECT_EQ(back->lastScreen, run.lastScreen);
    EXPECT_EQ(recordJson(*back), text) << "written again, the same file";
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RecordJson,
                         ::testing::Values(RecordCase{"Pass", passedRun}, RecordCase{"Fail", failedRun},
                                           RecordCase{"Error", erroredRun}),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// A field of a good record replaced (or removed, with an empty replacement): no record.
struct BrokenRecord {
    const char* name;
    std::string from, to;
};
void PrintTo(const BrokenRecord& broken, std::ostream* out) { *out << broken.name; }

class RecordRefused : public ::testing::TestWithParam<BrokenRecord> {};

TEST_P(RecordRefused, IsNoRecord) {
    const BrokenRecord& broken = GetParam();
    std::string text = recordJson(failedRun());
    ASSERT_TRUE(readRecord(text));
    const std::size_t at = text.find(broken.from);
    ASSERT_NE(at, std::string::npos) << broken.from;
    text.replace(at, broken.from.size(), broken.to);
    EXPECT_FALSE(readRecord(text)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Broken, RecordRefused,
    ::testing::Values(BrokenRecord{"NoObject", "{", "["}, BrokenRecord{"NoOutcome", "\"outcome\"", "\"verdict\""},
                      BrokenRecord{"UnknownOutcome", "\"FAIL\"", "\"MAYBE\""},
                      BrokenRecord{"CyclesAsText", "\"cycles_passed\": 2", "\"cycles_passed\": \"2\""},
                      BrokenRecord{"NegativeCycles", "\"cycles_passed\": 2", "\"cycles_passed\": -2"},
                      BrokenRecord{"TimeWithoutZone", "01:55:25Z", "01:55:25"},
                      BrokenRecord{"NoSuchDay", "2026-12-17T01:55:43Z", "2026-02-30T01:55:43Z"},
                      BrokenRecord{"February29thOf2026", "2026-12-17T01:55:43Z", "2026-02-29T01:55:43Z"},
                      BrokenRecord{"InputOffTheMap", "\"GPI_14\"", "\"GPI_99\""},
                      BrokenRecord{"UnknownPhase", "\"low\"", "\"sideways\""},
                      BrokenRecord{"NoRunId", "\"run_id\"", "\"id\""}, BrokenRecord{"CutShort", "}\n", ""}),
    [](const ::testing::TestParamInfo<BrokenRecord>& info) { return std::string(info.param.name); });

// ---- The database ----

class LineDatabase : public TestBoard, public ::testing::WithParamInterface<TestDatabase> {
protected:
    void SetUp() override {
        TestBoard::SetUp();
        m_connection = testConnection(GetParam(), m_folder);
        ASSERT_FALSE(m_connection.empty());
        // The spool in a ProgramData of the test's own.
        SetEnvironmentVariableW(L"ProgramData", (m_folder + L"\\ProgramData").c_str());
        CreateDirectoryW((m_folder + L"\\ProgramData").c_str(), nullptr);
    }

    RunStore store() {
        OpenFailure why;
        std::optional<RunStore> opened = RunStore::open(m_connection, why);
        EXPECT_TRUE(opened) << why.text;
        if (!opened) std::abort();
        return std::move(*opened);
    }

    std::vector<Row> rows(const std::wstring& sql, const std::wstring& runId) {
        return readRows(m_connection, sql, {Value::of(std::wstring_view(runId))});
    }

    std::vector<Row> runRow(const RunRecord& run) {
        return rows(L"SELECT board_id, station, kit_version, started_at, heartbeat_at, ended_at, outcome, cycles_passed, "
                    L"failing_input, failing_cycle, failing_phase, failing_byte, reason, last_screen FROM burnin_run "
                    L"WHERE run_id = ?",
                    run.runId);
    }

    std::vector<Row> pairRows(const RunRecord& run) {
        return rows(L"SELECT \"output\", \"input\", result FROM burnin_pair WHERE run_id = ? ORDER BY \"output\"", run.runId);
    }

    std::string time(const SYSTEMTIME& at) const { return storedTime(GetParam(), isoTime(at)); }

    std::wstring m_connection;
};

using Text = std::optional<std::string>;

TEST_P(LineDatabase, FinishedRunsAreReadBackRowByRow) {
    RunStore db = store();
    const RunRecord passed = passedRun(), failed = failedRun(), errored = erroredRun();
    for (const RunRecord* run : {&passed, &failed, &errored}) ASSERT_EQ(db.finished(*run), RunStore::Stored::Logged) << db.error();

    EXPECT_EQ(runRow(passed), (std::vector<Row>{{"B-0412", "BENCH-3", "1.0.0.0", time(passed.start), time(passed.end),
                                                  time(passed.end), "PASS", "3", {}, {}, {}, {}, {}, passed.lastScreen}}));
    EXPECT_EQ(runRow(failed), (std::vector<Row>{{"B-0412", "BENCH-3", "1.0.0.0", time(failed.start), time(failed.end),
                                                  time(failed.end), "FAIL", "2", "GPI_14", "3", "low", "1", {}, failed.lastScreen}}));
    EXPECT_EQ(runRow(errored)[0][12], Text(errored.reason));
    EXPECT_EQ(pairRows(passed), (std::vector<Row>{{"GPO_06", "GPI_12", "PASS"}, {"GPO_07", "GPI_14", "PASS"},
                                                   {"GPO_10", "GPI_16", "PASS"}, {"GPO_11", "GPI_17", "PASS"}}));
    EXPECT_EQ(pairRows(failed), (std::vector<Row>{{"GPO_06", "GPI_12", "PASS"}, {"GPO_07", "GPI_14", "FAIL"},
                                                   {"GPO_10", "GPI_16", "PASS"}, {"GPO_11", "GPI_17", "PASS"}}));
    EXPECT_EQ(pairRows(errored), (std::vector<Row>{{"GPO_06", "GPI_12", "ERROR"}, {"GPO_07", "GPI_14", "ERROR"},
                                                    {"GPO_10", "GPI_16", "ERROR"}, {"GPO_11", "GPI_17", "ERROR"}}));
}

TEST_P(LineDatabase, ARunningRowBeatsThenEndsOnceWhole) {
    RunStore db = store();
    RunRecord run = passedRun();
    ASSERT_TRUE(db.started(run)) << db.error();
    EXPECT_EQ(runRow(run), (std::vector<Row>{{"B-0412", "BENCH-3", "1.0.0.0", time(run.start), time(run.start), {}, "RUNNING",
                                               "0", {}, {}, {}, {}, {}, {}}}));
    run.cyclesPassed = 2;
    const SYSTEMTIME beat = utc(2026, 12, 17, 1, 55, 37);
    ASSERT_TRUE(db.heartbeat(run, beat)) << db.error();
    std::vector<Row> running = runRow(run);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0][4], Text(time(beat)));
    EXPECT_EQ(running[0][7], Text("2"));
    EXPECT_EQ(running[0][6], Text("RUNNING"));
    EXPECT_TRUE(pairRows(run).empty()) << "no pair rows while it runs";

    run.cyclesPassed = 3;
    ASSERT_EQ(db.finished(run), RunStore::Stored::Logged) << db.error();
    ASSERT_EQ(runRow(run).size(), 1u);
    EXPECT_EQ(runRow(run)[0][6], Text("PASS"));
    EXPECT_EQ(runRow(run)[0][5], Text(time(run.end)));
    // The same record again, from another store: one row, four pairs, and the first kept.
    RunRecord again = run;
    again.outcome = Outcome::Fail;
    RunStore other = store();
    EXPECT_EQ(other.finished(again), RunStore::Stored::AlreadyThere);
    EXPECT_FALSE(db.heartbeat(run, beat) && runRow(run)[0][4] == Text(time(beat))) << "an ended run takes no heartbeat";
    EXPECT_EQ(runRow(run)[0][6], Text("PASS"));
    EXPECT_EQ(pairRows(run).size(), 4u);
}

// Two stations ending runs at the same moment, each on its own connection: each waits for the
// other's transaction, none fails (SQLite's one writer at a time too).
TEST_P(LineDatabase, TwoStationsAtOnceWaitForEachOther) {
    RunStore first = store(), second = store();
    constexpr int kRuns = 15;
    std::vector<RunRecord> runs[2];
    for (auto& list : runs) {
        for (int i = 0; i < kRuns; ++i) list.push_back(i % 2 ? failedRun() : passedRun());
    }
    int logged[2] = {0, 0};
    std::string errors[2];
    const auto station = [&](int which, RunStore& db) {
        for (RunRecord& run : runs[which]) {
            if (!db.started(run)) errors[which] += db.error() + "\n";
            run.cyclesPassed += 1;
            if (!db.heartbeat(run, run.end)) errors[which] += db.error() + "\n";
            if (db.finished(run) == RunStore::Stored::Logged) ++logged[which];
            else errors[which] += db.error() + "\n";
        }
    };
    std::thread other(station, 1, std::ref(second));
    station(0, first);
    other.join();
    EXPECT_EQ(logged[0], kRuns) << errors[0];
    EXPECT_EQ(logged[1], kRuns) << errors[1];
    for (const auto& list : runs) {
        for (const RunRecord& run : list) {
            EXPECT_EQ(runRow(run).size(), 1u);
            EXPECT_EQ(pairRows(run).size(), 4u);
        }
    }
}

TEST_P(LineDatabase, TextIsStoredAsItStands) {
    RunStore db = store();
    RunRecord run = failedRun();
    run.boardId = L"B-1'); DROP TABLE burnin_run;--";
    run.station = L"Pr\u00fcfplatz \u4e2d";
    run.lastScreen = std::string(3000, 'x') + "'\";\r\n";
    ASSERT_EQ(db.finished(run), RunStore::Stored::Logged) << db.error();
    const std::vector<Row> found = runRow(run);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0][0], Text(utf8(run.boardId)));
    EXPECT_EQ(found[0][1], Text(utf8(run.station)));
    EXPECT_EQ(found[0][13], Text(run.lastScreen));
}

TEST_P(LineDatabase, TheSpoolIsLoggedOnceAndEmptied) {
    const RunRecord first = passedRun(), second = failedRun();
    std::string error;
    const std::optional<std::wstring> kept = linedb::spoolRecord(first, error);
    ASSERT_TRUE(kept) << error;
    ASSERT_TRUE(linedb::spoolRecord(second, error)) << error;
    EXPECT_EQ(*kept, m_folder + L"\\ProgramData\\KOVRA-5120 GPIO Kit\\spool\\" + first.runId + L".json");
    ASSERT_TRUE(writeWhole(m_folder + L"\\ProgramData\\KOVRA-5120 GPIO Kit\\spool\\broken.json", "{\"run_id\": 1}") == std::nullopt);

    RunStore db = store();
    const linedb::UploadCount count = linedb::uploadSpool(db);
    EXPECT_TRUE(count.answered) << count.error;
    EXPECT_EQ(count.logged, 2);
    EXPECT_EQ(count.already, 0);
    EXPECT_EQ(count.unreadable, 1);
    EXPECT_EQ(linedb::spooledRecords().size(), 1u) << "only the file that is no record stays";
    EXPECT_EQ(runRow(second)[0][8], Text("GPI_14"));

    ASSERT_TRUE(linedb::spoolRecord(first, error)) << error;
    const linedb::UploadCount again = linedb::uploadSpool(db);
    EXPECT_EQ(again.logged, 0);
    EXPECT_EQ(again.already, 1);
    EXPECT_EQ(runRow(first).size(), 1u);
    EXPECT_EQ(pairRows(first).size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, LineDatabase, ::testing::ValuesIn(kTestDatabases), testDatabaseName);

// ---- Connection strings that are refused or do not answer ----

constexpr char kSecret[] = "Pw-zz9;secret";

struct OpenCase {
    const char* name;
    std::wstring connection;  // {port} becomes a port of the test's own
    OpenFailure::Kind kind;
    std::string line;  // what the error line starts with
};
void PrintTo(const OpenCase& open, std::ostream* out) { *out << open.name; }

class LineDatabaseOpen : public ::testing::TestWithParam<OpenCase> {};

// A listening socket that never accepts: the kernel completes a connection to it, and then
// nothing is ever said on it, as with a server that has hung.
class SilentServer {
public:
    SilentServer() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), size) == 0 && listen(m_socket, 8) == 0 &&
            getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    ~SilentServer() {
        closesocket(m_socket);
        WSACleanup();
    }
    int port() const { return m_port; }
    // A port on which nothing listens: this one once closed.
    static int closedPort() {
        int closed = 0;
        {
            SilentServer server;
            closed = server.port();
        }
        return closed;
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
    int m_port = 0;
};

TEST_P(LineDatabaseOpen, FailsWithOneLineThatKeepsThePassword) {
    const OpenCase& open = GetParam();
    SilentServer silent;
    ASSERT_NE(silent.port(), 0);
    std::wstring connection = open.connection;
    const std::size_t port = connection.find(L"{port}");
    if (port != std::wstring::npos) {
        connection.replace(port, 6, std::to_wstring(open.kind == OpenFailure::Kind::NoAnswer && std::string(open.name) == "Silent"
                                                        ? silent.port()
                                                        : SilentServer::closedPort()));
    }
    OpenFailure why;
    linedb::Timeouts timeouts;
    timeouts.loginSeconds = 2;
    EXPECT_FALSE(RunStore::open(connection, why, timeouts));
    EXPECT_EQ(why.kind, open.kind) << why.text;
    EXPECT_TRUE(why.text.starts_with(open.line)) << why.text;
    EXPECT_EQ(why.text.find(kSecret), std::string::npos) << why.text;
    EXPECT_EQ(why.text.find("secret"), std::string::npos) << why.text;
    EXPECT_EQ(why.text.find('\n'), std::string::npos) << why.text;
}

INSTANTIATE_TEST_SUITE_P(
    Strings, LineDatabaseOpen,
    ::testing::Values(
        OpenCase{"NoSuchDriver", L"Driver={No Such Driver};Server=db.line;Uid=kovra;Pwd=Pw-zz9;secret", OpenFailure::Kind::Refused,
                 "No Such Driver on db.line: ["},
        OpenCase{"NoSuchDsn", L"DSN=nosuchline;Pwd={Pw-zz9;secret}", OpenFailure::Kind::Refused, "DSN nosuchline on "},
        OpenCase{"Empty", L"", OpenFailure::Kind::Refused, "an ODBC driver on its default server: "},
        OpenCase{"NoServer", L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port={port};Database=line;Uid=kovra;Pwd={Pw-zz9;secret}",
                 OpenFailure::Kind::NoAnswer, "PostgreSQL Unicode on 127.0.0.1:"},
        OpenCase{"Silent", L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port={port};Database=line;Uid=kovra;Pwd={Pw-zz9;secret}",
                 OpenFailure::Kind::NoAnswer, "PostgreSQL Unicode on 127.0.0.1:"},
        OpenCase{"NoSqliteFolder", L"Driver={SQLite3};Database=/nonexistent/folder/line.db;Pwd=Pw-zz9;secret",
                 OpenFailure::Kind::NoAnswer, "SQLite3 on /nonexistent/folder/line.db: "}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

}  // namespace
