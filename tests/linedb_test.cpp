// The line's database code (linedb/) against the real drivers, with no station in between: the
// record read back as it was written, the rows of finished and running runs read back through
// ODBC, a run logged once, the spool uploaded, and the connection strings that are refused or
// do not answer. Each database case runs on SQLite (a file of the test's own) and on the
// PostgreSQL server that the fixture line_server.py starts.
#include <winsock2.h>
#include <windows.h>


#include <algorithm>
#include <cstdlib>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Environment.h"
#include "Odbc.h"
#include "RunRecord.h"
#include "RunStore.h"
#include "Spool.h"
#include "LineDatabase.h"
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

// How far a time the database holds (PostgreSQL's "2026-12-17 01:55:25+00" or SQLite's ISO
// text) lies from this machine's clock now, in seconds; far off for none.
long long secondsFromNow(const std::optional<std::string>& stored) {
    if (!stored || stored->size() < 19) return 1LL << 40;
    std::string iso = stored->substr(0, 19) + "Z";
    iso[10] = 'T';
    const std::optional<SYSTEMTIME> at = readIsoTime(iso);
    if (!at) return 1LL << 40;
    FILETIME then, now;
    SystemTimeToFileTime(&*at, &then);
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) { return (long long)(ULARGE_INTEGER{{time.dwLowDateTime, time.dwHighDateTime}}.QuadPart); };
    return (ticks(then) - ticks(now)) / 10000000;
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

// A failure the loopback test named without a reading of it before: the station keeps no byte.
RunRecord failedUnreadRun() {
    RunRecord run = failedRun();
    run.failure->byte = kNoByte;
    run.lastScreen = "GPI14 Test Failed\r\n";
    return run;
}

RunRecord abortedRun() {
    RunRecord run = passedRun();
    run.outcome = Outcome::Aborted;
    run.cyclesPassed = 1;
    run.reason = "Ctrl+C";
    return run;
}

// A board the station was told more of: some labels given, one not.
RunRecord labelledRun() {
    RunRecord run = failedRun();
    run.labels = {L"KOVRA-5120", L"C \"2\"", L"L-2026-47 \u00e9", std::nullopt};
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
    for (const BoardLabel& label : kBoardLabels) EXPECT_EQ(back->labels.*label.value, run.labels.*label.value) << label.name;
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
                                           RecordCase{"FailWithoutRead", failedUnreadRun}, RecordCase{"Error", erroredRun},
                                           RecordCase{"Aborted", abortedRun}, RecordCase{"Labelled", labelledRun}),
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
                      BrokenRecord{"ByteBelowNone", "\"byte\": 1", "\"byte\": -2"},
                      BrokenRecord{"ByteAboveByte", "\"byte\": 1", "\"byte\": 256"},
                      BrokenRecord{"TimeWithoutZone", "01:55:25Z", "01:55:25"},
                      BrokenRecord{"NoSuchDay", "2026-12-17T01:55:43Z", "2026-02-30T01:55:43Z"},
                      BrokenRecord{"February29thOf2026", "2026-12-17T01:55:43Z", "2026-02-29T01:55:43Z"},
                      BrokenRecord{"InputOffTheMap", "\"GPI_14\"", "\"GPI_99\""},
                      BrokenRecord{"UnknownPhase", "\"low\"", "\"sideways\""},
                      BrokenRecord{"NoRunId", "\"run_id\"", "\"id\""}, BrokenRecord{"CutShort", "}\n", ""},
                      BrokenRecord{"LotAsNumber", "\"lot\": null", "\"lot\": 47"},
                      BrokenRecord{"EmptyFixture", "\"fixture\": null", "\"fixture\": \"\""}),
    [](const ::testing::TestParamInfo<BrokenRecord>& info) { return std::string(info.param.name); });

// A record an older kit wrote, before the board's labels: read as a record without them.
TEST(RecordJsonOfAnOlderKit, ReadsWithoutTheLabels) {
    std::string text = recordJson(failedRun());
    for (const BoardLabel& label : kBoardLabels) {
        const std::string field = "  \"" + std::string(label.name) + "\": null,\n";
        const std::size_t at = text.find(field);
        ASSERT_NE(at, std::string::npos) << field << text;
        text.erase(at, field.size());
    }
    const std::optional<RunRecord> back = readRecord(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->boardId, failedRun().boardId);
    for (const BoardLabel& label : kBoardLabels) EXPECT_EQ(back->labels.*label.value, std::nullopt) << label.name;
}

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

    // heartbeat_at is when the database heard of the run last, by its own clock.
    const auto withoutHeartbeat = [](std::vector<Row> rows) {
        for (Row& row : rows) {
            EXPECT_LE(std::abs(secondsFromNow(row[4])), 5) << row[4].value_or("null");
            row[4] = {};
        }
        return rows;
    };
    EXPECT_EQ(withoutHeartbeat(runRow(passed)), (std::vector<Row>{{"B-0412", "BENCH-3", "1.0.0.0", time(passed.start), {},
                                                                    time(passed.end), "PASS", "3", {}, {}, {}, {}, {}, passed.lastScreen}}));
    EXPECT_EQ(withoutHeartbeat(runRow(failed)),
              (std::vector<Row>{{"B-0412", "BENCH-3", "1.0.0.0", time(failed.start), {}, time(failed.end), "FAIL", "2", "GPI_14", "3",
                                 "low", "1", {}, failed.lastScreen}}));
    const RunRecord unread = failedUnreadRun();
    ASSERT_EQ(db.finished(unread), RunStore::Stored::Logged) << db.error();
    EXPECT_EQ(runRow(unread)[0][11], Text("-1")) << "a failing read that stored nothing";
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
    std::vector<Row> running = runRow(run);
    ASSERT_EQ(running.size(), 1u);
    // The run's start is the station's (a clock of 2026-12-17T01:55, here); its heartbeat is the
    // database's clock now.
    EXPECT_LE(std::abs(secondsFromNow(running[0][4])), 5) << running[0][4].value_or("null");
    running[0][4] = {};
    EXPECT_EQ(running, (std::vector<Row>{{"B-0412", "BENCH-3", "1.0.0.0", time(run.start), {}, {}, "RUNNING", "0", {}, {}, {}, {},
                                          {}, {}}}));
    run.cyclesPassed = 2;
    ASSERT_TRUE(db.heartbeat(run)) << db.error();
    running = runRow(run);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_LE(std::abs(secondsFromNow(running[0][4])), 5) << running[0][4].value_or("null");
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
    run.cyclesPassed = 9;
    EXPECT_TRUE(db.heartbeat(run)) << db.error();
    EXPECT_EQ(runRow(run)[0][7], Text("3")) << "an ended run takes no heartbeat";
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
            if (!db.heartbeat(run)) errors[which] += db.error() + "\n";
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

// A whole batch goes to the database in one statement, its text escaped on the way: every value
// of every row comes back as it was, in its own row, however it is quoted, whatever its
// characters, and however long the batch's text (each screen 4 KB).
TEST_P(LineDatabase, ABatchStoresEveryValueAsItStands) {
    RunStore db = store();
    const std::size_t count = db.batchSize();
    ASSERT_GT(count, 100u) << "a batch of many runs in one transaction";
    const std::wstring oddIds[] = {
        L"B-1'); DROP TABLE burnin_run;--", L"quote \" back\\slash \\\" \\u0041 \\n", L"line\r\nfeed\ttab\x01\x1f end",
        L"Pr\u00fcfplatz \u4e2d \U0001F600", L"{\"board\": [1, null]}", L"",
    };
    // The batch's kit version is its own, to find its rows among other tests'.
    const std::string version = "batch-" + utf8(newRunId());
    std::vector<RunRecord> runs;
    for (std::size_t i = 0; i < count; ++i) {
        RunRecord run = i % 4 == 0 ? passedRun() : i % 4 == 1 ? failedUnreadRun() : i % 4 == 2 ? erroredRun() : abortedRun();
        run.kitVersion = version;
        if (i < std::size(oddIds)) run.boardId = oddIds[i];
        run.station = L"ST\u00e9-" + std::to_wstring(i);
        run.cyclesPassed = int(i);
        if (i % 4 == 2) run.reason = "reason '" + std::to_string(i) + "' \\ \"\n";
        const std::string odd = std::to_string(i) + " '\"\\\r\n\t\x02 \xc3\xbc\xe4\xb8\xad\xf0\x9f\x98\x80 \\u0000 ";
        run.lastScreen = odd + std::string(4096 - odd.size(), 'x');
        runs.push_back(std::move(run));
    }
    std::vector<const RunRecord*> batch;
    for (const RunRecord& run : runs) batch.push_back(&run);
    std::vector<RunStore::Stored> told;
    ASSERT_EQ(db.finishedEach(batch, [&](std::size_t, RunStore::Stored stored) { told.push_back(stored); }), count) << db.error();
    EXPECT_EQ(told, std::vector<RunStore::Stored>(count, RunStore::Stored::Logged));

    // Read back in two queries, and matched to the runs by run_id.
    const std::vector<Value> ofBatch = {Value::of(version)};
    std::vector<Row> found = readRows(m_connection,
                                      L"SELECT run_id, board_id, station, kit_version, started_at, heartbeat_at, ended_at, outcome, "
                                      L"cycles_passed, failing_input, failing_cycle, failing_phase, failing_byte, reason, last_screen "
                                      L"FROM burnin_run WHERE kit_version = ?",
                                      ofBatch);
    std::vector<Row> pairs = readRows(m_connection,
                                      L"SELECT run_id, \"output\", \"input\", result FROM burnin_pair WHERE run_id IN "
                                      L"(SELECT run_id FROM burnin_run WHERE kit_version = ?)",
                                      ofBatch);
    ASSERT_EQ(found.size(), count);
    ASSERT_EQ(pairs.size(), 4 * count);
    std::sort(found.begin(), found.end());
    std::sort(pairs.begin(), pairs.end());
    std::sort(runs.begin(), runs.end(), [](const RunRecord& a, const RunRecord& b) { return utf8(a.runId) < utf8(b.runId); });
    for (std::size_t i = 0; i < count; ++i) {
        const RunRecord& run = runs[i];
        Row& row = found[i];
        EXPECT_LE(std::abs(secondsFromNow(row[5])), 5) << row[5].value_or("null");
        row[5] = {};
        const bool failed = run.failure.has_value(), hasReason = run.outcome == Outcome::Error || run.outcome == Outcome::Aborted;
        EXPECT_EQ(row, (Row{utf8(run.runId), utf8(run.boardId), utf8(run.station), run.kitVersion, time(run.start), {}, time(run.end),
                            outcomeName(run.outcome), std::to_string(run.cyclesPassed), failed ? Text("GPI_14") : Text(),
                            failed ? Text("3") : Text(), failed ? Text("low") : Text(), failed ? Text("-1") : Text(),
                            hasReason ? Text(run.reason) : Text(), run.lastScreen}))
            << utf8(run.boardId);
        const std::string id = utf8(run.runId);
        const char* pair = run.outcome == Outcome::Error ? "ERROR" : run.outcome == Outcome::Aborted ? "SKIPPED" : "PASS";
        EXPECT_EQ(std::vector<Row>(pairs.begin() + 4 * i, pairs.begin() + 4 * i + 4),
                  (std::vector<Row>{{id, "GPO_06", "GPI_12", pair}, {id, "GPO_07", "GPI_14", failed ? "FAIL" : pair},
                                    {id, "GPO_10", "GPI_16", pair}, {id, "GPO_11", "GPI_17", pair}}));
    }
}

TEST_P(LineDatabase, TheSpoolIsLoggedOnceAndEmptied) {
    const RunRecord first = passedRun(), second = failedRun();
    std::string error;
    const std::optional<std::wstring> kept = linedb::spoolRecord(first, error);
    ASSERT_TRUE(kept) << error;
    ASSERT_TRUE(linedb::spoolRecord(second, error)) << error;
    EXPECT_EQ(*kept, m_folder + L"\\ProgramData\\KOVRA-5120 GPIO Kit\\spool\\" + first.runId + L".json");

    RunStore db = store();
    const linedb::UploadCount count = linedb::uploadSpool(db);
    EXPECT_FALSE(count.stopped) << count.error.line();
    EXPECT_EQ(count.logged, 2);
    EXPECT_EQ(count.already, 0);
    EXPECT_EQ(linedb::spooledRecords().size(), 0u);
    EXPECT_EQ(runRow(second)[0][8], Text("GPI_14"));

    ASSERT_TRUE(linedb::spoolRecord(first, error)) << error;
    const linedb::UploadCount again = linedb::uploadSpool(db);
    EXPECT_EQ(again.logged, 0);
    EXPECT_EQ(again.already, 1);
    EXPECT_EQ(linedb::spooledRecords().size(), 0u);
    EXPECT_EQ(runRow(first).size(), 1u);
    EXPECT_EQ(pairRows(first).size(), 4u);
}

// Writers of one record at once (stations and uploads on one spool, the line program beside
// them), each on a connection of its own: one logs it, every other finds it there. Half the
// runs have the RUNNING row a station left, which one of them completes.
TEST_P(LineDatabase, WritersOfOneRecordAtOnceLogItOnce) {
    constexpr int kWriters = 8, kRuns = 10;
    std::vector<RunRecord> runs;
    RunStore first = store();
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(i % 2 ? failedRun() : passedRun());
        if (i % 4 < 2) {
            ASSERT_TRUE(first.started(runs.back())) << first.error();
        }
    }
    std::vector<RunStore> stores;
    for (int i = 0; i < kWriters; ++i) stores.push_back(store());
    std::vector<std::vector<RunStore::Stored>> stored(kWriters);
    std::vector<std::string> errors(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (const RunRecord& run : runs) {
                stored[w].push_back(stores[w].finished(run));
                if (stored[w].back() == RunStore::Stored::Failed) errors[w] += stores[w].error() + "\n";
            }
        });
    }
    for (std::thread& writer : writers) writer.join();
    for (int i = 0; i < kRuns; ++i) {
        int logged = 0, there = 0;
        for (int w = 0; w < kWriters; ++w) {
            logged += stored[w][i] == RunStore::Stored::Logged;
            there += stored[w][i] == RunStore::Stored::AlreadyThere;
        }
        EXPECT_EQ(logged, 1) << "run " << i;
        EXPECT_EQ(there, kWriters - 1) << "run " << i;
        const std::vector<Row> row = runRow(runs[i]);
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0][6], Text(i % 2 ? "FAIL" : "PASS"));
        EXPECT_EQ(pairRows(runs[i]).size(), 4u);
    }
    for (const std::string& error : errors) EXPECT_EQ(error, "");
}

// Runs of one batch as finishedEach finds them: new, a RUNNING row a station left, a row that
// ended already (logged before with another outcome), and a record given twice (the line
// program's upload of the same file twice). Each is told once, in the order given; the RUNNING
// row is completed by its record, the ended one kept as it was.
TEST_P(LineDatabase, ABatchCompletesRunningRowsAndLeavesEndedOnes) {
    RunStore db = store();
    const RunRecord fresh = passedRun(), running = failedRun(), ended = erroredRun();
    ASSERT_TRUE(db.started(running)) << db.error();
    RunRecord endedFirst = ended;
    endedFirst.outcome = Outcome::Aborted;
    endedFirst.reason = "Ctrl+C";
    ASSERT_EQ(db.finished(endedFirst), RunStore::Stored::Logged) << db.error();
    ASSERT_GT(db.batchSize(), 5u) << "these runs in one transaction";

    const RunRecord* const runs[] = {&fresh, &running, &ended, &fresh, &running};
    std::vector<std::pair<std::size_t, RunStore::Stored>> told;
    const std::size_t done = db.finishedEach(runs, [&](std::size_t i, RunStore::Stored stored) { told.emplace_back(i, stored); });
    EXPECT_EQ(done, 5u) << db.error();
    using S = RunStore::Stored;
    EXPECT_EQ(told, (std::vector<std::pair<std::size_t, S>>{{0, S::Logged}, {1, S::Logged}, {2, S::AlreadyThere}, {3, S::AlreadyThere},
                                                            {4, S::AlreadyThere}}));

    const std::vector<Row> completed = runRow(running);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(std::vector<Text>(completed[0].begin() + 5, completed[0].begin() + 12),
              (std::vector<Text>{time(running.end), "FAIL", "2", "GPI_14", "3", "low", "1"}));
    EXPECT_EQ(pairRows(running), (std::vector<Row>{{"GPO_06", "GPI_12", "PASS"}, {"GPO_07", "GPI_14", "FAIL"},
                                                    {"GPO_10", "GPI_16", "PASS"}, {"GPO_11", "GPI_17", "PASS"}}));
    EXPECT_EQ(runRow(ended)[0][6], Text("ABORTED")) << "the first record of a run stays";
    EXPECT_EQ(pairRows(ended), (std::vector<Row>{{"GPO_06", "GPI_12", "SKIPPED"}, {"GPO_07", "GPI_14", "SKIPPED"},
                                                  {"GPO_10", "GPI_16", "SKIPPED"}, {"GPO_11", "GPI_17", "SKIPPED"}}));
    EXPECT_EQ(runRow(fresh).size(), 1u);
    EXPECT_EQ(pairRows(fresh).size(), 4u);
}

// Writers of the same batch of records at once, each on its own connection and in an order of
// its own (the line program's uploads of the same files, stations ending the runs): each run is
// logged by one, found there by every other, and no writer fails, none waiting on another that
// waits on it.
TEST_P(LineDatabase, BatchesOfTheSameRecordsAtOnceLogEachOnce) {
    constexpr int kWriters = 8, kRuns = 200;
    std::vector<RunRecord> runs;
    RunStore first = store();
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(i % 3 ? passedRun() : failedRun());
        if (i % 4 == 0) {
            ASSERT_TRUE(first.started(runs.back())) << first.error();
        }
    }
    std::vector<RunStore> stores;
    for (int i = 0; i < kWriters; ++i) stores.push_back(store());
    std::vector<std::vector<int>> logged(kWriters, std::vector<int>(kRuns, 0)), there = logged;
    std::vector<std::size_t> done(kWriters);
    std::vector<std::string> errors(kWriters);
    std::latch ready(kWriters);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            std::vector<const RunRecord*> mine;
            for (const RunRecord& run : runs) mine.push_back(&run);
            std::shuffle(mine.begin(), mine.end(), std::mt19937(unsigned(w)));
            ready.arrive_and_wait();
            done[w] = stores[w].finishedEach(mine, [&](std::size_t i, RunStore::Stored stored) {
                const int run = int(mine[i] - runs.data());
                if (stored == RunStore::Stored::Logged) ++logged[w][run];
                else if (stored == RunStore::Stored::AlreadyThere) ++there[w][run];
                else errors[w] += stores[w].error() + "\n";
            });
            if (done[w] != mine.size()) errors[w] += stores[w].error() + "\n";
        });
    }
    for (std::thread& writer : writers) writer.join();
    for (const std::string& error : errors) EXPECT_EQ(error, "");
    for (int i = 0; i < kRuns; ++i) {
        int loggedBy = 0, thereFor = 0;
        for (int w = 0; w < kWriters; ++w) {
            loggedBy += logged[w][i];
            thereFor += there[w][i];
        }
        EXPECT_EQ(loggedBy, 1) << "run " << i;
        EXPECT_EQ(thereFor, kWriters - 1) << "run " << i;
    }
    // Each run's row and its pairs, read in one query.
    std::wstring sql = L"SELECT r.run_id, r.outcome, COUNT(p.run_id) FROM burnin_run r LEFT JOIN burnin_pair p ON p.run_id = r.run_id "
                       L"WHERE r.run_id IN (";
    std::vector<Value> ids;
    std::vector<Row> wanted;
    for (int i = 0; i < kRuns; ++i) {
        sql += i ? L", ?" : L"?";
        ids.push_back(Value::of(std::wstring_view(runs[i].runId)));
        wanted.push_back({utf8(runs[i].runId), i % 3 ? "PASS" : "FAIL", "4"});
    }
    std::vector<Row> found = readRows(m_connection, sql + L") GROUP BY r.run_id, r.outcome", ids);
    std::sort(found.begin(), found.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(found, wanted);
}

INSTANTIATE_TEST_SUITE_P(Drivers, LineDatabase, ::testing::ValuesIn(kTestDatabases), testDatabaseName);

// ---- The spool's upload, each test on a database of its own ----

class SpoolUpload : public TestBoard, public ::testing::WithParamInterface<TestDatabase> {
protected:
    void SetUp() override {
        TestBoard::SetUp();
        m_database = makeLineDatabase(GetParam(), m_folder, ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(m_database.connection.empty()) << m_database.problem;
        m_spool = m_folder + L"\\spool";
        SetEnvironmentVariableW(L"KOVRA5120_SPOOL", m_spool.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KOVRA5120_SPOOL", nullptr);
        TestBoard::TearDown();
    }

    RunStore store(const std::wstring& connection) {
        OpenFailure why;
        std::optional<RunStore> opened = RunStore::open(connection, why);
        EXPECT_TRUE(opened) << why.text;
        if (!opened) std::abort();
        return std::move(*opened);
    }
    RunStore store() { return store(m_database.connection); }
    void makeTables() {
        OpenFailure why;
        ASSERT_TRUE(RunStore::open(m_database.connection, why)) << why.text;
    }

    void spool(const RunRecord& run) {
        std::string error;
        ASSERT_TRUE(linedb::spoolRecord(run, error)) << error;
    }
    void spoolText(const std::wstring& name, const std::string& text) {
        ASSERT_EQ(writeWhole(m_spool + L"\\" + name, text), std::nullopt);
    }
    std::size_t rowsOf(const RunRecord& run) {
        return readRows(m_database.connection, L"SELECT run_id FROM burnin_run WHERE run_id = ?", {Value::of(std::wstring_view(run.runId))})
            .size();
    }
    // The names of a folder's files, in order.
    static std::vector<std::string> filesIn(const std::wstring& folder) {
        std::vector<std::string> names;
        WIN32_FIND_DATAW entry{};
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
        for (bool more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileW(search, &entry)) {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(narrow(entry.cFileName));
        }
        if (search != INVALID_HANDLE_VALUE) FindClose(search);
        std::sort(names.begin(), names.end());
        return names;
    }
    ::LineDatabase m_database;
    std::wstring m_spool;
};

TEST_P(SpoolUpload, ARecordTheDatabaseRefusesGoesAsideAndTheRestAreLogged) {
    ASSERT_NO_FATAL_FAILURE(makeTables());  // for the line's rule
    ASSERT_EQ(refuseBoard(GetParam(), m_database.connection, L"B-REFUSED"), std::nullopt);
    RunRecord refused = passedRun(), tooLong = failedRun();
    refused.boardId = L"B-REFUSED";
    tooLong.kitVersion = std::string(100, '7');  // edited by hand: the column holds 64
    const RunRecord good[] = {passedRun(), failedUnreadRun(), erroredRun(), abortedRun()};
    for (const RunRecord* run : std::initializer_list<const RunRecord*>{&good[0], &refused, &good[1], &tooLong, &good[2], &good[3]}) {
        ASSERT_NO_FATAL_FAILURE(spool(*run));
    }
    const std::string cut = recordJson(passedRun()).substr(0, 120);
    ASSERT_NO_FATAL_FAILURE(spoolText(L"cut-short.json", cut));
    ASSERT_NO_FATAL_FAILURE(spoolText(L"not-json.json", "\x01\x02 not a record\n"));
    // SQLite's TEXT holds any length: there the hand-edited record is one like any other.
    const bool lengthRefused = GetParam().postgres;

    RunStore db = store();
    const linedb::UploadCount count = linedb::uploadSpool(db);
    EXPECT_FALSE(count.stopped) << count.error.line();
    EXPECT_EQ(count.logged, 4 + (lengthRefused ? 0 : 1));
    EXPECT_EQ(count.already, 0);
    EXPECT_EQ(count.stuck, std::vector<std::string>{});
    ASSERT_EQ(count.refused.size(), 3u + (lengthRefused ? 1 : 0));
    EXPECT_EQ(linedb::spooledRecords(), std::vector<std::wstring>{}) << "nothing stays in the spool";
    for (const RunRecord& run : good) EXPECT_EQ(rowsOf(run), 1u);
    EXPECT_EQ(rowsOf(refused), 0u);
    EXPECT_EQ(rowsOf(tooLong), lengthRefused ? 0u : 1u);

    // Each refused file is named by one line and lies aside as it was, its reason beside it.
    const std::wstring aside = linedb::refusedFolder();
    struct Aside {
        std::wstring name;
        std::string text, why;
    };
    std::vector<Aside> wanted = {{L"cut-short", cut, "no record"},
                                 {L"not-json", "\x01\x02 not a record\n", "no record"},
                                 {refused.runId, recordJson(refused), GetParam().postgres ? "[23514]" : "not this board (19)"}};
    if (lengthRefused) wanted.push_back({tooLong.runId, recordJson(tooLong), "[22001]"});
    std::vector<std::string> files;
    for (const Aside& each : wanted) {
        SCOPED_TRACE(narrow(each.name));
        const std::wstring record = aside + L"\\" + each.name + L".json";
        EXPECT_EQ(readFile(record), each.text);
        const std::string reason = readFile(aside + L"\\" + each.name + L".reason.txt");
        EXPECT_NE(reason.find(each.why), std::string::npos) << reason;
        EXPECT_EQ(linesOf(reason).size(), 1u) << reason;
        const auto line = std::find_if(count.refused.begin(), count.refused.end(),
                                       [&](const std::string& said) { return said.starts_with(narrow(m_spool + L"\\" + each.name + L".json ")); });
        ASSERT_NE(line, count.refused.end());
        EXPECT_NE(line->find(each.why), std::string::npos) << *line;
        EXPECT_NE(line->find(narrow(aside)), std::string::npos) << *line;
        files.push_back(narrow(each.name) + ".json");
        files.push_back(narrow(each.name) + ".reason.txt");
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(filesIn(aside), files);

    // What lies aside is never tried again.
    const linedb::UploadCount again = linedb::uploadSpool(db);
    EXPECT_EQ(again.logged + again.already + int(again.refused.size() + again.stuck.size()), 0);
}

// A spool of more records than one transaction takes, some the database refuses: a run's row
// (the line's rule on burnin_run) in the middle of the first batch and in the second, and an
// errored run's pair rows (a rule on burnin_pair), refused after its batch's rows went in.
// Every other record is logged whole, the refused ones alone are put aside, and no batch leaves
// a row of a refused run or a run without its pairs.
TEST_P(SpoolUpload, ABatchWithRefusedRecordsLogsTheRestWhole) {
    ASSERT_NO_FATAL_FAILURE(makeTables());
    ASSERT_EQ(refuseBoard(GetParam(), m_database.connection, L"B-REFUSED"), std::nullopt);
    {
        OpenFailure why;
        std::optional<Connection> db = Connection::open(m_database.connection, {}, why);
        ASSERT_TRUE(db) << why.text;
        const wchar_t* rule = GetParam().postgres
                                  ? L"ALTER TABLE burnin_pair ADD CONSTRAINT pair_rule CHECK (result <> 'ERROR')"
                                  : L"CREATE TRIGGER pair_rule BEFORE INSERT ON burnin_pair WHEN NEW.result = 'ERROR' "
                                    L"BEGIN SELECT RAISE(ABORT, 'no errored pairs'); END";
        ASSERT_TRUE(db->execute(rule) && db->commit()) << db->error();
    }
    const std::size_t batch = store().batchSize();
    ASSERT_GT(batch, 2u);
    const std::size_t total = batch + batch / 2;
    const std::size_t refusedAt[] = {batch / 2, batch / 2 + 3, batch + 1};  // board, pairs, board
    std::vector<RunRecord> runs;
    for (std::size_t i = 0; i < total; ++i) {
        runs.push_back(i % 2 ? failedRun() : passedRun());
        if (i == refusedAt[0] || i == refusedAt[2]) runs.back().boardId = L"B-REFUSED";
        if (i == refusedAt[1]) runs.back() = erroredRun();
    }
    // The spool lists by name: in this order.
    for (std::size_t i = 0; i < total; ++i) {
        wchar_t prefix[16];
        swprintf(prefix, 16, L"%05zu-", i);
        runs[i].runId = prefix + runs[i].runId;
        ASSERT_NO_FATAL_FAILURE(spool(runs[i]));
    }

    RunStore db = store();
    const linedb::UploadCount count = linedb::uploadSpool(db);
    EXPECT_FALSE(count.stopped) << count.error.line();
    EXPECT_EQ(count.logged, int(total - 3));
    EXPECT_EQ(count.already, 0);
    EXPECT_EQ(count.stuck, std::vector<std::string>{});
    ASSERT_EQ(count.refused.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(count.refused[i].starts_with(narrow(m_spool + L"\\" + runs[refusedAt[i]].runId + L".json is refused by the database: ")))
            << count.refused[i];
    }
    EXPECT_EQ(linedb::spooledRecords(), std::vector<std::wstring>{});
    const auto countOf = [&](const wchar_t* sql) {
        const std::vector<Row> found = readRows(m_database.connection, sql);
        return found.size() == 1 && found[0][0] ? std::stoll(*found[0][0]) : -1;
    };
    EXPECT_EQ(countOf(L"SELECT COUNT(*) FROM burnin_run"), (long long)(total - 3));
    EXPECT_EQ(countOf(L"SELECT COUNT(*) FROM burnin_pair"), (long long)(4 * (total - 3)));
    for (std::size_t at : refusedAt) EXPECT_EQ(rowsOf(runs[at]), 0u) << at;
    EXPECT_EQ(rowsOf(runs[batch - 1]), 1u);
    EXPECT_EQ(rowsOf(runs[total - 1]), 1u);
    EXPECT_EQ(filesIn(linedb::refusedFolder()).size(), 6u) << "each refused record and its reason";
}

// Uploads of one spool at once, each on a connection of its own: every record is logged by one
// of them, and none says a word of a record another logged.
TEST_P(SpoolUpload, UploadsOfOneSpoolAtOnceLogEachRecordOnce) {
    constexpr int kUploads = 8, kRecords = 24;
    std::vector<RunRecord> runs;
    for (int i = 0; i < kRecords; ++i) {
        runs.push_back(i % 3 ? passedRun() : failedRun());
        ASSERT_NO_FATAL_FAILURE(spool(runs.back()));
    }
    std::vector<RunStore> stores;
    for (int i = 0; i < kUploads; ++i) stores.push_back(store());
    std::vector<linedb::UploadCount> counts(kUploads);
    std::vector<std::thread> uploads;
    for (int i = 0; i < kUploads; ++i) uploads.emplace_back([&, i] { counts[i] = linedb::uploadSpool(stores[i]); });
    for (std::thread& upload : uploads) upload.join();
    int logged = 0;
    for (const linedb::UploadCount& count : counts) {
        EXPECT_FALSE(count.stopped) << count.error.line();
        EXPECT_EQ(count.already, 0);
        EXPECT_EQ(count.refused, std::vector<std::string>{});
        EXPECT_EQ(count.stuck, std::vector<std::string>{});
        logged += count.logged;
    }
    EXPECT_EQ(logged, kRecords);
    for (const RunRecord& run : runs) EXPECT_EQ(rowsOf(run), 1u);
    EXPECT_EQ(linedb::spooledRecords(), std::vector<std::wstring>{});
}

// A record whose file cannot be removed is in the database, not left to log: it is said, and
// counted as neither logged nor left; once the file can go, the next upload removes it.
TEST_P(SpoolUpload, AFileThatCannotBeRemovedIsSaidWithItsPath) {
    const RunRecord run = passedRun();
    ASSERT_NO_FATAL_FAILURE(spool(run));
    const std::wstring path = m_spool + L"\\" + run.runId + L".json";
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    RunStore db = store();
    const linedb::UploadCount count = linedb::uploadSpool(db);
    EXPECT_FALSE(count.stopped) << count.error.line();
    EXPECT_EQ(count.logged, 0);
    EXPECT_EQ(count.stuckLogged, 1);
    ASSERT_EQ(count.stuck.size(), 1u);
    EXPECT_TRUE(count.stuck[0].starts_with(narrow(path) + " is in the database but cannot be removed")) << count.stuck[0];
    EXPECT_EQ(rowsOf(run), 1u);
    EXPECT_EQ(linedb::spooledRecords(), std::vector<std::wstring>{path});

    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    const linedb::UploadCount again = linedb::uploadSpool(db);
    EXPECT_EQ(again.already, 1);
    EXPECT_EQ(again.stuck, std::vector<std::string>{});
    EXPECT_EQ(linedb::spooledRecords(), std::vector<std::wstring>{});
}

// A database that does not answer in time (another's transaction holds the table past the
// statement's bound): the upload stops at the first record and keeps them all, in the words of
// "no answer", whatever the driver's state for it.
TEST_P(SpoolUpload, ADatabaseThatDoesNotAnswerInTimeKeepsEveryRecord) {
    ASSERT_NO_FATAL_FAILURE(makeTables());
    const RunRecord runs[] = {passedRun(), failedRun(), erroredRun()};
    for (const RunRecord& run : runs) ASSERT_NO_FATAL_FAILURE(spool(run));
    OpenFailure why;
    std::optional<Connection> holder = Connection::open(m_database.connection, {}, why);
    ASSERT_TRUE(holder) << why.text;
    // Held until this test rolls it back: SQLite's write lock, PostgreSQL's lock on the table.
    const wchar_t* hold = GetParam().postgres ? L"LOCK TABLE burnin_run IN ACCESS EXCLUSIVE MODE"
                                              : L"DELETE FROM burnin_run WHERE run_id = 'none'";
    ASSERT_TRUE(holder->execute(hold)) << holder->error();

    linedb::Timeouts quick;
    quick.querySeconds = 1;
    std::optional<RunStore> db = RunStore::open(m_database.connection, why, quick);
    ASSERT_TRUE(db) << why.text;
    const linedb::UploadCount count = linedb::uploadSpool(*db);
    holder->rollback();
    ASSERT_EQ(count.stopped, std::optional<linedb::Fault>(linedb::Fault::NoAnswer)) << count.error.line();
    EXPECT_TRUE(linedb::stopWords(*count.stopped, count.error).starts_with("the database does not answer: ")) << count.error.line();
    EXPECT_FALSE(count.error.state.empty()) << count.error.line();
    EXPECT_EQ(count.logged + count.already + int(count.refused.size() + count.stuck.size()), 0);
    EXPECT_EQ(count.left, 3);
    EXPECT_EQ(linedb::spooledRecords().size(), 3u);
    EXPECT_EQ(GetFileAttributesW(linedb::refusedFolder().c_str()), INVALID_FILE_ATTRIBUTES);

    const linedb::UploadCount later = linedb::uploadSpool(*db);
    EXPECT_FALSE(later.stopped) << later.error.line();
    EXPECT_EQ(later.logged, 3);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SpoolUpload, ::testing::ValuesIn(kTestDatabases), testDatabaseName);

// A role that may read the line's tables and write none: every record is refused alike, so the
// upload stops there and keeps them all, as for a database that does not answer (PostgreSQL,
// whose roles have rights; a SQLite file is the user's to write).
class SpoolUploadRights : public SpoolUpload {};

TEST_P(SpoolUploadRights, ARoleWithoutTheRightKeepsEveryRecord) {
    ASSERT_NO_FATAL_FAILURE(makeTables());
    const std::wstring role = L"kovra_reader_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64());
    {
        OpenFailure why;
        std::optional<Connection> db = Connection::open(m_database.connection, {}, why);
        ASSERT_TRUE(db) << why.text;
        for (const std::wstring& sql : {L"CREATE ROLE " + role + L" LOGIN PASSWORD 'reads-only'",
                                        L"GRANT SELECT ON burnin_run, burnin_pair, kit_schema TO " + role}) {
            ASSERT_TRUE(db->execute(sql)) << db->error();
        }
        ASSERT_TRUE(db->commit()) << db->error();
    }
    std::wstring reader = m_database.connection;
    const std::wstring owner = L"Uid=kovra;Pwd={" + wide(kTestPassword) + L"}";
    ASSERT_NE(reader.find(owner), std::wstring::npos);
    reader.replace(reader.find(owner), owner.size(), L"Uid=" + role + L";Pwd=reads-only");
    const RunRecord runs[] = {passedRun(), failedRun()};
    for (const RunRecord& run : runs) ASSERT_NO_FATAL_FAILURE(spool(run));

    RunStore db = store(reader);
    const linedb::UploadCount count = linedb::uploadSpool(db);
    ASSERT_EQ(count.stopped, std::optional<linedb::Fault>(linedb::Fault::RefusesAll)) << count.error.line();
    EXPECT_EQ(count.error.state, "42501");
    const std::string said = linedb::stopWords(*count.stopped, count.error);
    EXPECT_TRUE(said.starts_with("the database refuses every record alike: PostgreSQL Unicode on 127.0.0.1:")) << said;
    EXPECT_EQ(count.logged + count.already + int(count.refused.size() + count.stuck.size()), 0);
    EXPECT_EQ(linedb::spooledRecords().size(), 2u) << "every record stays in the spool";
    EXPECT_EQ(GetFileAttributesW(linedb::refusedFolder().c_str()), INVALID_FILE_ATTRIBUTES);
    for (const RunRecord& run : runs) EXPECT_EQ(rowsOf(run), 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, SpoolUploadRights, ::testing::Values(kTestDatabases[1]), testDatabaseName);

// ---- What a connection string is given before it connects ----

// A setting the kit adds is added only where the string does not give that key, by its fields
// (keys in any case, a braced value held whole); the dialect is known by the driver's name.
TEST(ConnectionSettings, AreAddedWhereTheStringGivesNoneAndByTheDriversName) {
    struct Case {
        const wchar_t* connection;
        const wchar_t* setting;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"Driver={PostgreSQL Unicode};Server=h", L"Protocol=7.4-1", L"Driver={PostgreSQL Unicode};Server=h;Protocol=7.4-1"},
        {L"Driver={PostgreSQL Unicode};Server=h;", L"Protocol=7.4-1", L"Driver={PostgreSQL Unicode};Server=h;Protocol=7.4-1"},
        {L"Driver={PostgreSQL Unicode};protocol=7.4-2", L"Protocol=7.4-1", L"Driver={PostgreSQL Unicode};protocol=7.4-2"},
        // the word in a value, braced or not, is no key of the string
        {L"Driver={PostgreSQL Unicode};Server=protocol.line;Pwd={a;Protocol=1}", L"Protocol=7.4-1",
         L"Driver={PostgreSQL Unicode};Server=protocol.line;Pwd={a;Protocol=1};Protocol=7.4-1"},
        {L"Driver=SQLite3;Database=x.db; TIMEOUT =9", L"Timeout=5000", L"Driver=SQLite3;Database=x.db; TIMEOUT =9"},
    };
    for (const Case& c : cases) EXPECT_EQ(linedb::withSetting(c.connection, c.setting), c.expected) << utf8(c.connection);

    const std::pair<const wchar_t*, const wchar_t*> drivers[] = {
        {L"PostgreSQL Unicode", L"postgresql"},
        {L"/usr/lib/i386-linux-gnu/odbc/psqlodbcw.so", L"postgresql"},
        {L"SQLite3", L"sqlite"},
        {L"sqlite3 odbc driver", L"sqlite"},
        {L"ODBC Driver 18 for SQL Server", nullptr},
        {L"", nullptr},
    };
    for (const auto& [driver, dialect] : drivers) {
        const linedb::Dialect* found = linedb::dialectOfDriver(driver);
        EXPECT_EQ(found ? std::wstring(found->name) : L"", dialect ? dialect : L"") << utf8(driver);
    }
    EXPECT_EQ(linedb::driverNamed(L"DSN=line;Driver={SQLite3}"), L"SQLite3");
    EXPECT_EQ(linedb::driverNamed(L"DSN=postgres-line"), L"");
    EXPECT_STREQ(linedb::dialectNames(), "postgresql, sqlite, sqlserver or standard");
}

// The one reader of the environment takes a value of any length whole (a connection string
// with its options is often longer than a path), and a path's caller none longer than a path.
TEST(ConnectionSettings, TheEnvironmentsValuesAreReadWhole) {
    const wchar_t* name = L"KOVRA5120_TEST_LONG_SETTING";
    const std::wstring value = L"Driver={PostgreSQL Unicode};" + std::wstring(1000, L'x');
    ASSERT_TRUE(SetEnvironmentVariableW(name, value.c_str()));
    EXPECT_EQ(environmentVariable(name), value);
    EXPECT_EQ(environmentVariable(name, MAX_PATH), L"");
    ASSERT_TRUE(SetEnvironmentVariableW(name, L"C:\\board"));
    EXPECT_EQ(environmentVariable(name, MAX_PATH), L"C:\\board");
    ASSERT_TRUE(SetEnvironmentVariableW(name, nullptr));
    EXPECT_EQ(environmentVariable(name), L"");
}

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
