// The line's report and upload, run for real against SQLite and PostgreSQL through the host's
// ODBC drivers: runs of known outcomes go in through the station's own run store, and every
// figure of --json is held to a count made by hand from the runs in LineSample.cpp.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "LineDatabase.h"
#include "LineSample.h"
#include "Odbc.h"
#include "RunStore.h"
#include "TestBoard.h"
#include "Text.h"
#include "WholeFile.h"

namespace {

using Json = nlohmann::json;
const std::wstring kLine = L"KOVRA5120_GPIO_Line.exe";

struct LineRun {
    DWORD status = 0;
    std::string output, errors;
};

LineRun line(const std::vector<std::wstring>& arguments) {
    ChildProcess child(kLine, arguments);
    EXPECT_TRUE(child.started());
    LineRun run;
    run.status = child.finish(60000);
    run.output = child.output();
    run.errors = child.errors();
    return run;
}

// The runs of LineSample's fillCountedRuns, counted by hand. Board ids: B-A fails and then
// passes; B-B has an ERROR, then a PASS; the quoted id fails at 23:59:59 on the period's last
// day; B-D's ABORTED starts on the first second after it; B-E passed at 23:59:59 the day before
// the period and fails inside it; B-J fails and then passes on 11-04; B-F and B-G are RUNNING,
// B-G's station five minutes silent.
const std::string kQuoted = "B-1'); DROP TABLE burnin_run;--<i>&amp;";

Json outcomes(int pass, int fail, int error, int aborted, int running) {
    return {{"PASS", pass}, {"FAIL", fail}, {"ERROR", error}, {"ABORTED", aborted}, {"RUNNING", running}};
}

Json day(const std::string& day, int pass, int fail, int error, int aborted, int running) {
    Json entry = {{"day", day}, {"runs", pass + fail + error + aborted + running}};
    entry.update(outcomes(pass, fail, error, aborted, running));
    return entry;
}

Json board(const std::string& id, int runs, const std::string& outcome, const std::string& at) {
    return {{"board_id", id}, {"runs", runs}, {"latest_outcome", outcome}, {"latest_at", at}};
}

Json failure(const std::string& id, const std::string& station, const std::string& at, const std::string& input,
             const std::string& phase, int cycle, int byte) {
    return {{"board_id", id}, {"station", station}, {"started_at", at}, {"input", input},
            {"phase", phase}, {"cycle", cycle}, {"byte", byte}};
}

// B-F's station reports; B-G's went silent five minutes ago, past the bound: its run is lost,
// counted in the period it started in (today), never as running.
Json runningRows(bool any) {
    if (!any) return Json::array();
    return {{{"board_id", "B-F"}, {"station", "ST-07"}, {"cycles_passed", 3}}};
}

Json lostRows(bool any) {
    if (!any) return Json::array();
    return {{{"board_id", "B-G"}, {"station", "ST-08"}, {"cycles_passed", 7}}};
}

// The burn-in's counts as a hand count writes them (its statistics of those counts are held to
// R in BurnInCheck): the population's boards, failures, censored and length, its one group (the
// sample's boards have no lot), and per place its PASS and FAIL runs and the inputs that failed
// there.
Json burnIn(int boards, int failures, std::optional<int> length, Json places) {
    Json groups = Json::array();
    if (boards > 0) groups.push_back({{"value", nullptr}, {"boards", boards}, {"failures", failures}});
    return {{"boards", boards}, {"failures", failures}, {"censored", boards - failures},
            {"length", length ? Json(*length) : Json(nullptr)}, {"groups", groups}, {"places", places}};
}

struct Case {
    const char* name;
    std::vector<std::wstring> selection;
    Json expected;
};

// Each case is a selection and what its report must say, whole.
std::vector<Case> countedCases() {
    const Json failA = failure("B-A", "ST-02", "2026-11-02T10:00:00Z", "GPI_14", "low", 3, 1);
    const Json failE = failure("B-E", "ST-02", "2026-11-02T08:00:00Z", "GPI_14", "high", 6, 0);
    const Json failQuoted = failure(kQuoted, "ST-04", "2026-11-03T23:59:59Z", "GPI_17", "high", 1, 0);
    const Json failJ = failure("B-J", "ST-03", "2026-11-04T01:00:00Z", "GPI_12", "low", 1, 1);
    return {
        {"two_days",
         {L"--since", L"2026-11-02", L"--until", L"2026-11-03"},
         {{"runs", 6},
          {"outcomes", outcomes(2, 3, 1, 0, 0)},
          // First verdicts in the period: B-A FAIL, B-B PASS (its ERROR is none), the quoted
          // board FAIL; B-E's first was the day before. Latest: B-A, B-B PASS; quoted, B-E FAIL.
          {"first_pass_yield", 1.0 / 3.0},
          {"boards_without_row", 0},
          {"final_yield", 0.5},
          {"failures_by_input", {{{"input", "GPI_14"}, {"low", 1}, {"high", 1}}, {{"input", "GPI_17"}, {"low", 0}, {"high", 1}}}},
          {"days", {day("2026-11-02", 1, 2, 1, 0, 0), day("2026-11-03", 1, 1, 0, 0, 0)}},
          {"boards",
           {board(kQuoted, 1, "FAIL", "2026-11-03T23:59:59Z"),
            board("B-A", 2, "PASS", "2026-11-03T09:00:00Z"), board("B-B", 2, "PASS", "2026-11-02T12:00:00Z"),
            board("B-E", 1, "FAIL", "2026-11-02T08:00:00Z")}},
          {"running", runningRows(true)},
          {"lost", 0},
          {"lost_runs", lostRows(false)},
          {"latest_failures", {failQuoted, failA, failE}},
          // First runs of all time in the period: B-A FAIL at 3, B-B PASS at 10 (its ERROR says
          // nothing), the quoted board FAIL at 1; B-E's first was the day before.
          {"burn_in", burnIn(3, 2, 10, {{"ST-02", 3, {{"GPI_14", 2}}}, {"ST-03", 1, Json::object()}, {"ST-04", 1, {{"GPI_17", 1}}}})}}},
        {"one_day",
         {L"--since", L"2026-11-04", L"--until", L"2026-11-04"},
         {{"runs", 3},
          {"outcomes", outcomes(1, 1, 0, 1, 0)},
          {"first_pass_yield", 0.0},
          {"boards_without_row", 0},
          {"final_yield", 1.0},
          {"failures_by_input", {{{"input", "GPI_12"}, {"low", 1}, {"high", 0}}}},
          {"days", {day("2026-11-04", 1, 1, 0, 1, 0)}},
          {"boards", {board("B-D", 1, "ABORTED", "2026-11-04T00:00:00Z"), board("B-J", 2, "PASS", "2026-11-04T02:00:00Z")}},
          {"running", runningRows(true)},
          {"lost", 0},
          {"lost_runs", lostRows(false)},
          {"latest_failures", {failJ}},
          // B-D's ABORTED at cycle 1 is its first run, censored there; no first run passed.
          {"burn_in", burnIn(2, 1, std::nullopt, {{"ST-03", 2, {{"GPI_12", 1}}}})}}},
        {"all_time",
         {},
         {{"runs", 12},
          {"outcomes", outcomes(4, 4, 1, 1, 2)},
          // First verdicts: B-A F, B-B P, quoted F, B-E P, B-J F; latest: B-A P, B-B P, quoted F, B-E F, B-J P.
          {"first_pass_yield", 0.4},
          {"boards_without_row", 0},
          {"final_yield", 0.6},
          {"failures_by_input",
           {{{"input", "GPI_14"}, {"low", 1}, {"high", 1}},
            {{"input", "GPI_12"}, {"low", 1}, {"high", 0}},
            {{"input", "GPI_17"}, {"low", 0}, {"high", 1}}}},
          {"days",
           {day("2026-11-01", 1, 0, 0, 0, 0), day("2026-11-02", 1, 2, 1, 0, 0), day("2026-11-03", 1, 1, 0, 0, 0),
            day("2026-11-04", 1, 1, 0, 1, 0), day("now", 0, 0, 0, 0, 2)}},
          {"boards",
           {board(kQuoted, 1, "FAIL", "2026-11-03T23:59:59Z"), board("B-A", 2, "PASS", "2026-11-03T09:00:00Z"),
            board("B-B", 2, "PASS", "2026-11-02T12:00:00Z"), board("B-D", 1, "ABORTED", "2026-11-04T00:00:00Z"),
            board("B-E", 2, "FAIL", "2026-11-02T08:00:00Z"), board("B-F", 1, "RUNNING", ""), board("B-G", 1, "RUNNING", ""),
            board("B-J", 2, "PASS", "2026-11-04T02:00:00Z")}},
          {"running", runningRows(true)},
          {"lost", 1},
          {"lost_runs", lostRows(true)},
          {"latest_failures", {failJ, failQuoted, failA, failE}},
          {"burn_in", burnIn(6, 3, 10, {{"ST-02", 4, {{"GPI_14", 2}}}, {"ST-03", 3, {{"GPI_12", 1}}}, {"ST-04", 1, {{"GPI_17", 1}}}})}}},
        {"one_board",
         {L"--board-id", L"B-E"},
         {{"runs", 2},
          {"outcomes", outcomes(1, 1, 0, 0, 0)},
          {"first_pass_yield", 1.0},
          {"boards_without_row", 0},
          {"final_yield", 0.0},
          {"failures_by_input", {{{"input", "GPI_14"}, {"low", 0}, {"high", 1}}}},
          {"days", {day("2026-11-01", 1, 0, 0, 0, 0), day("2026-11-02", 0, 1, 0, 0, 0)}},
          {"boards", {board("B-E", 2, "FAIL", "2026-11-02T08:00:00Z")}},
          {"running", runningRows(false)},
          {"lost", 0},
          {"lost_runs", lostRows(false)},
          {"latest_failures", {failE}},
          {"burn_in", burnIn(1, 0, 10, {{"ST-02", 2, {{"GPI_14", 1}}}})}}},
        {"no_runs",
         {L"--since", L"2026-10-01", L"--until", L"2026-10-31"},
         {{"runs", 0},
          {"outcomes", outcomes(0, 0, 0, 0, 0)},
          {"first_pass_yield", nullptr},
          {"boards_without_row", 0},
          {"final_yield", nullptr},
          {"failures_by_input", Json::array()},
          {"days", Json::array()},
          {"boards", Json::array()},
          {"running", runningRows(true)},
          {"lost", 0},
          {"lost_runs", lostRows(false)},
          {"latest_failures", Json::array()},
          {"burn_in", burnIn(0, 0, std::nullopt, Json::array())}}},
    };
}

// What a report says that the hand count cannot know: the running rows' heartbeat ages, the
// running boards' start times and their day, the failures' screens. Each is checked here and
// then put in the form the hand count writes.
void settleVarying(Json& report) {
    // B-F's station reported a moment ago, B-G's five minutes ago: how long ago exactly depends
    // on how long the test took to get here, within bounds. B-G started minutes ago.
    for (Json& row : report["running"]) {
        const long long age = row.value("heartbeat_age_s", -1LL);
        EXPECT_GE(age, 0) << row.dump();
        EXPECT_LE(age, 60) << row.dump();
        row.erase("heartbeat_age_s");
    }
    for (Json& row : report["lost_runs"]) {
        const long long age = row.value("heartbeat_age_s", -1LL);
        EXPECT_GE(age, 300) << row.dump();
        EXPECT_LT(age, 900) << row.dump();
        EXPECT_EQ(row.value("started_at", "").size(), 20u) << row.dump();
        row.erase("heartbeat_age_s");
        row.erase("started_at");
    }
    // The running boards started minutes ago: their day is today's, or yesterday's just after
    // midnight. It must be the day of their start, and hold nothing but them.
    std::vector<std::string> runningDays;
    for (Json& entry : report["boards"]) {
        if (entry.value("latest_outcome", "") == "RUNNING") {
            const std::string at = entry.value("latest_at", "");
            EXPECT_EQ(at.size(), 20u) << entry.dump();
            runningDays.push_back(at.substr(0, 10));
            entry["latest_at"] = "";
        }
    }
    Json days = Json::array();
    int running = 0;
    for (const Json& entry : report["days"]) {
        if (std::find(runningDays.begin(), runningDays.end(), entry.value("day", "")) == runningDays.end()) {
            days.push_back(entry);
            continue;
        }
        EXPECT_EQ(entry.value("runs", -1), entry.value("RUNNING", -2)) << entry.dump();
        running += entry.value("RUNNING", 0);
    }
    if (running > 0) days.push_back(day("now", 0, 0, 0, 0, running));
    report["days"] = days;
    // The burn-in's counts; every place has a cell per input, whether it failed there or not.
    Json& burnInCounts = report["burn_in"];
    Json groups = Json::array(), places = Json::array();
    for (const Json& group : burnInCounts["groups"]) {
        groups.push_back({{"value", group["value"]}, {"boards", group["boards"]}, {"failures", group["failures"]}});
    }
    for (const Json& cell : burnInCounts["fixtures"]) {
        if (places.empty() || places.back()[0] != cell["where"]) places.push_back({cell["where"], cell["runs"], Json::object()});
        if (cell.value("failures", 0) > 0) places.back()[2][cell.value("input", "")] = cell["failures"];
    }
    EXPECT_EQ(burnInCounts["fixtures"].size(), 4 * places.size()) << burnInCounts["fixtures"].dump();
    burnInCounts = {{"boards", burnInCounts["boards"]}, {"failures", burnInCounts["failures"]}, {"censored", burnInCounts["censored"]},
              {"length", burnInCounts["length"]}, {"groups", groups}, {"places", places}};
    for (Json& entry : report["latest_failures"]) {
        const std::string screen = entry.value("last_screen", "");
        EXPECT_NE(screen.find(" Test Failed\r\n"), std::string::npos) << screen;
        EXPECT_NE(screen.find("GPI" + entry.value("input", "").substr(4)), std::string::npos) << screen;
        entry.erase("last_screen");
    }
}

// The columns of burnin_run a line's own tool writes (one that knows nothing of the runs' plan),
// and of burnin_pair.
constexpr const wchar_t* kToolRunColumns =
    L"run_id, board_id, station, kit_version, started_at, heartbeat_at, ended_at, outcome, cycles_passed, failing_input, "
    L"failing_cycle, failing_phase, failing_byte, reason, last_screen, part_number, revision, lot, fixture";
constexpr const wchar_t* kPairColumns = L"run_id, \"output\", \"input\", result";

// A cell as an SQL literal: every value a quoted text, which both DBMSs take for any column.
std::wstring literal(const std::optional<std::string>& cell) {
    if (!cell) return L"NULL";
    std::wstring quoted = L"'";
    for (wchar_t c : wide(*cell)) quoted += c == L'\'' ? std::wstring(L"''") : std::wstring(1, c);
    return quoted + L"'";
}

// Statements in one transaction on a connection of their own; what went wrong, or nothing.
std::optional<std::string> runSql(const std::wstring& connection, const std::vector<std::wstring>& statements) {
    linedb::OpenFailure why;
    std::optional<linedb::Connection> db = linedb::Connection::open(connection, {}, why);
    if (!db) return why.text;
    for (const std::wstring& sql : statements) {
        if (!db->execute(sql)) return db->error();
    }
    if (!db->commit()) return db->error();
    return std::nullopt;
}

// The runs of `from` that `where` keeps, with their pairs, written into `to` as a line's own tool
// writes them: plain SQL of literals, each run inserted, or with `update` its row set to `from`'s
// (a record fixed by hand). Nothing here touches burnin_board. Returns what went wrong, or nothing.
std::optional<std::string> writeBySql(const std::wstring& from, const std::wstring& to, const std::wstring& where, bool update = false) {
    std::vector<std::wstring> statements;
    const std::wstring_view columns = kToolRunColumns;
    std::vector<std::wstring> names;
    for (std::size_t at = 0, next = 0; at < columns.size(); at = next + 2) {
        next = std::min(columns.find(L", ", at), columns.size());
        names.emplace_back(columns.substr(at, next - at));
    }
    for (const linedb::Row& row : readRows(from, L"SELECT " + std::wstring(kToolRunColumns) + L" FROM burnin_run WHERE " + where)) {
        std::wstring values, set;
        for (std::size_t i = 0; i < row.size(); ++i) {
            values += (i ? L", " : L"") + literal(row[i]);
            set += (i ? L", " : L"") + names[i] + L" = " + literal(row[i]);
        }
        statements.push_back(update ? L"UPDATE burnin_run SET " + set + L" WHERE run_id = " + literal(row[0])
                                    : L"INSERT INTO burnin_run (" + std::wstring(kToolRunColumns) + L") VALUES (" + values + L")");
    }
    for (const linedb::Row& row : readRows(from, L"SELECT " + std::wstring(kPairColumns) +
                                                     L" FROM burnin_pair WHERE run_id IN (SELECT run_id FROM burnin_run WHERE " + where + L")")) {
        statements.push_back(L"INSERT INTO burnin_pair (" + std::wstring(kPairColumns) + L") VALUES (" + literal(row[0]) + L", " +
                             literal(row[1]) + L", " + literal(row[2]) + L", " + literal(row[3]) + L")");
    }
    if (statements.empty()) return "no runs to write";
    return runSql(to, statements);
}

class LineReport : public TestBoard, public ::testing::WithParamInterface<TestDatabase> {
protected:
    void SetUp() override {
        TestBoard::SetUp();
        work = m_folder;
        database = makeLineDatabase(GetParam(), m_folder, ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(database.connection.empty()) << database.problem;
    }

    // Another database of this test's, its tables made by the kit (an upload of nothing).
    std::wstring another(const std::string& name) {
        const std::wstring folder = work + L"\\" + wide(name);
        CreateDirectoryW(folder.c_str(), nullptr);
        const LineDatabase other =
            makeLineDatabase(GetParam(), folder, name + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        EXPECT_FALSE(other.connection.empty()) << other.problem;
        const LineRun made = line({L"upload", L"--database", other.connection});
        EXPECT_EQ(made.status, 0u) << made.errors;
        return other.connection;
    }

    // A login of a line's own tool: on PostgreSQL a role that is not the tables' owner and may
    // write burnin_run and burnin_pair alone; a SQLite file is its user's.
    std::wstring toolLogin(const std::wstring& connection) {
        if (!GetParam().postgres) return connection;
        const std::wstring role = L"kovra_tool_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount64());
        const std::wstring password = L"tl-" + std::to_wstring(GetTickCount64());
        EXPECT_EQ(runSql(connection, {L"CREATE ROLE " + role + L" LOGIN PASSWORD '" + password + L"'",
                                      L"GRANT SELECT, INSERT, UPDATE, DELETE ON burnin_run, burnin_pair TO " + role}),
                  std::nullopt);
        std::wstring tool = connection;
        const std::wstring owner = L"Uid=kovra;Pwd={" + wide(kTestPassword) + L"}";
        EXPECT_NE(tool.find(owner), std::wstring::npos);
        if (tool.find(owner) != std::wstring::npos) tool.replace(tool.find(owner), owner.size(), L"Uid=" + role + L";Pwd=" + password);
        return tool;
    }

    // The report's JSON of a selection, its varying parts settled to the hand count's form
    // (settleVarying), or else only without the heartbeats' ages; `said` its standard error.
    Json report(const std::wstring& connection, const std::vector<std::wstring>& selection, std::string* said = nullptr,
                bool settled = true) {
        const std::wstring json = work + L"\\report-" + std::to_wstring(++m_reports) + L".json";
        std::vector<std::wstring> arguments = {L"report", L"--database", connection, L"--json", json};
        arguments.insert(arguments.end(), selection.begin(), selection.end());
        const LineRun run = line(arguments);
        EXPECT_EQ(run.status, 0u) << run.errors;
        if (said) *said = run.errors;
        Json figures = Json::parse(readWhole(json).value_or(""), nullptr, false);
        if (figures.is_discarded()) return {};
        if (settled) {
            settleVarying(figures);
            return figures;
        }
        for (const char* rows : {"running", "lost_runs"}) {
            for (Json& row : figures[rows]) row.erase("heartbeat_age_s");
        }
        return figures;
    }

    LineDatabase database;
    std::wstring work;
    int m_reports = 0;
};

TEST_P(LineReport, FiguresMatchTheHandCount) {
    ASSERT_EQ(fillCountedRuns(database.connection), std::nullopt);
    for (const Case& each : countedCases()) {
        SCOPED_TRACE(each.name);
        const std::wstring json = work + L"\\" + wide(each.name) + L".json";
        std::vector<std::wstring> arguments = {L"report", L"--database", database.connection, L"--json", json};
        arguments.insert(arguments.end(), each.selection.begin(), each.selection.end());
        const LineRun run = line(arguments);
        ASSERT_EQ(run.status, 0u) << run.errors;
        EXPECT_EQ(run.output, "");
        const std::optional<std::string> text = readWhole(json);
        ASSERT_TRUE(text);
        Json report = Json::parse(*text, nullptr, false);
        ASSERT_FALSE(report.is_discarded()) << *text;
        settleVarying(report);
        EXPECT_EQ(report, each.expected) << "got:\n" << report.dump(1) << "\nwanted:\n" << each.expected.dump(1);
    }
}

// The runs a line's own tool writes with SQL, knowing nothing of burnin_board, count as the kit's:
// inserted (by a role that may not touch burnin_board), a RUNNING row ended by an UPDATE, and a
// retention's DELETE of the oldest days, whose boards' firsts become the first of what is kept.
TEST_P(LineReport, RunsAToolWritesWithSqlCountAsTheKitsDo) {
    ASSERT_EQ(fillCountedRuns(database.connection), std::nullopt);
    const std::wstring bySql = another("tool"), tool = toolLogin(bySql);
    ASSERT_EQ(writeBySql(database.connection, tool, L"1 = 1"), std::nullopt);
    for (const Case& each : countedCases()) {
        SCOPED_TRACE(each.name);
        const Json figures = report(bySql, each.selection);
        EXPECT_EQ(figures, each.expected) << "got:\n" << figures.dump(1) << "\nwanted:\n" << each.expected.dump(1);
    }

    // B-F's run fails: its end logged by the kit here, and its row set by SQL there.
    const std::vector<linedb::Row> running = readRows(database.connection, L"SELECT run_id, started_at FROM burnin_run WHERE board_id = 'B-F'");
    ASSERT_EQ(running.size(), 1u);
    const std::string started = running[0][1].value_or("");
    RunRecord failed = sampleRun(L"B-F", started.substr(0, 10) + "T" + started.substr(11, 8) + "Z", Outcome::Fail, 3,
                                 LoopbackFailure{4, Phase::Low, 16, 0});
    failed.runId = wide(running[0][0].value_or(""));
    failed.station = L"ST-07";
    {
        linedb::OpenFailure why;
        std::optional<linedb::RunStore> store = linedb::RunStore::open(database.connection, why);
        ASSERT_TRUE(store) << why.text;
        ASSERT_EQ(store->finished(failed), linedb::RunStore::Stored::Logged) << store->error();
    }
    ASSERT_EQ(writeBySql(database.connection, tool, L"board_id = 'B-F'", true), std::nullopt);
    const std::vector<std::wstring> allTime;
    const Json ended = report(database.connection, allTime, nullptr, false);
    EXPECT_EQ(ended["burn_in"].value("boards", 0), 7) << "B-F's first run, ended FAIL, is counted";
    EXPECT_EQ(report(bySql, allTime, nullptr, false), ended);

    // A year's retention, here the days before 2026-11-03, in both; a database that never held
    // those days says the same of what is left.
    const std::wstring cut = L"started_at < '2026-11-03T00:00:00Z'";
    const std::vector<std::wstring> retention = {L"DELETE FROM burnin_pair WHERE run_id IN (SELECT run_id FROM burnin_run WHERE " + cut + L")",
                                                 L"DELETE FROM burnin_run WHERE " + cut};
    ASSERT_EQ(runSql(database.connection, retention), std::nullopt);
    ASSERT_EQ(runSql(tool, retention), std::nullopt);
    const std::wstring kept = another("kept");
    ASSERT_EQ(writeBySql(database.connection, kept, L"1 = 1"), std::nullopt);
    const std::wstring boards = L"SELECT board_id, first_run, verdict_run FROM burnin_board ORDER BY board_id";
    EXPECT_EQ(readRows(bySql, boards), readRows(kept, boards));
    EXPECT_EQ(readRows(database.connection, boards), readRows(kept, boards));
    for (const Case& each : countedCases()) {
        SCOPED_TRACE(each.name);
        const Json left = report(kept, each.selection, nullptr, false);
        EXPECT_EQ(report(bySql, each.selection, nullptr, false), left);
        EXPECT_EQ(report(database.connection, each.selection, nullptr, false), left);
    }
    // B-A failed on 11-02 and passed on 11-03: of what is kept, it passed the first time; B-B and
    // B-E, whose runs are all gone, have no row left.
    const Json left = report(bySql, allTime, nullptr, false);
    EXPECT_EQ(left["first_pass_yield"], 0.25) << left.dump(1);
    EXPECT_EQ(readRows(bySql, L"SELECT COUNT(*) FROM burnin_board WHERE board_id IN ('B-B', 'B-E')"),
              (std::vector<linedb::Row>{{std::optional<std::string>("0")}}));
}

// A version 3 database, whose burnin_board a tool's runs left without their boards: the report
// counts what it has and says, in one line and in the JSON, how many boards it left out and
// what fills them; the upgrade then makes their rows, and the figures are the hand count's.
TEST_P(LineReport, AVersionThreeDatabaseOfAToolsRunsIsSaidAndTheUpgradeFillsIt) {
    const std::wstring kits = another("kits");
    ASSERT_EQ(fillCountedRuns(kits), std::nullopt);
    // The tables as version 3 had them: no triggers, no plan.
    const bool postgres = GetParam().postgres;
    std::vector<std::wstring> downgrade;
    for (const wchar_t* trigger : {L"burnin_run_inserted", L"burnin_run_updated", L"burnin_run_deleted"}) {
        downgrade.push_back(L"DROP TRIGGER " + std::wstring(trigger) + (postgres ? L" ON burnin_run" : L""));
        if (postgres) downgrade.push_back(L"DROP FUNCTION " + std::wstring(trigger) + L"()");
    }
    downgrade.push_back(L"ALTER TABLE burnin_run DROP COLUMN planned_cycles");
    downgrade.push_back(L"ALTER TABLE burnin_run DROP COLUMN planned_minutes");
    downgrade.push_back(L"UPDATE kit_schema SET version = 3");
    const LineRun made = line({L"upload", L"--database", database.connection});
    ASSERT_EQ(made.status, 0u) << made.errors;
    ASSERT_EQ(runSql(database.connection, downgrade), std::nullopt);
    ASSERT_EQ(writeBySql(kits, toolLogin(database.connection), L"1 = 1"), std::nullopt);

    const std::vector<std::wstring> twoDays = {L"--since", L"2026-11-02", L"--until", L"2026-11-03"};
    std::string said;
    const Json before = report(database.connection, twoDays, &said);
    EXPECT_EQ(before["boards_without_row"], 4) << before.dump(1);
    EXPECT_EQ(before["first_pass_yield"], nullptr) << before.dump(1);
    EXPECT_EQ(linesOf(said), std::vector<std::string>{
                                 "KOVRA5120_GPIO_Line: 4 boards of the period's runs have no row in burnin_board, and the first-pass "
                                 "yield and the burn-in leave them out: KOVRA5120_GPIO_Line.exe upload --database ... brings it up to "
                                 "date, or schema --dbms " + std::string(postgres ? "postgresql" : "sqlite") +
                                 " --from 3 prints the SQL that does, which fills them"});

    const LineRun upgraded = line({L"upload", L"--database", database.connection});
    ASSERT_EQ(upgraded.status, 0u) << upgraded.errors;
    for (const Case& each : countedCases()) {
        SCOPED_TRACE(each.name);
        const Json figures = report(database.connection, each.selection, &said);
        EXPECT_EQ(figures, each.expected) << "got:\n" << figures.dump(1) << "\nwanted:\n" << each.expected.dump(1);
        EXPECT_EQ(said, "");
    }
}

// Without --json or --html: the same figures as a few lines on stdout. A line of the running
// boards ends in its heartbeat's age, which only its bounds in FiguresMatchTheHandCount fix.
TEST_P(LineReport, SummaryOnStdout) {
    ASSERT_EQ(fillCountedRuns(database.connection), std::nullopt);
    const struct {
        std::vector<std::wstring> selection;
        std::vector<std::string> said;  // a line that ends in "..." only starts so
    } cases[] = {
        {{L"--since", L"2026-11-02", L"--until", L"2026-11-03"},
         {"KOVRA-5120 line report, 2026-11-02 to 2026-11-03 (UTC, both included)",
          "runs: 6 (PASS 2, FAIL 3, ERROR 1, ABORTED 0, RUNNING 0)", "first-pass yield: 33.3 % (1 of 3 boards)",
          "final yield: 50.0 % (2 of 4 boards)", "failing inputs: GPI_14 2 (low 1, high 1) GPI_17 1 (low 0, high 1)",
          "burn-in length: 10 cycles (the median first PASS); first runs of 3 boards, 2 failed; no verdict: fewer than 5 failures, or no fit",
          "running now: 1 board", "  B-F on ST-07: 3 cycles passed, heartbeat ...",
          "lost: 0 runs (RUNNING, no heartbeat for over 120 s)"}},
        // All time holds B-G's start: its run is lost there, and not running.
        {{},
         {"KOVRA-5120 line report, all time", "runs: 12 (PASS 4, FAIL 4, ERROR 1, ABORTED 1, RUNNING 2)",
          "first-pass yield: 40.0 % (2 of 5 boards)", "final yield: 60.0 % (3 of 5 boards)",
          "failing inputs: GPI_14 2 (low 1, high 1) GPI_12 1 (low 1, high 0) GPI_17 1 (low 0, high 1)",
          "burn-in length: 10 cycles (the median first PASS); first runs of 6 boards, 3 failed; no verdict: fewer than 5 failures, or no fit",
          "running now: 1 board",
          "  B-F on ST-07: 3 cycles passed, heartbeat ...", "lost: 1 run (RUNNING, no heartbeat for over 120 s)",
          "  B-G on ST-08: started ..."}},
        // One board, of all time: the heading says so, and no other board's runs count.
        {{L"--board-id", L"B-E"},
         {"KOVRA-5120 line report, all time, board B-E", "runs: 2 (PASS 1, FAIL 1, ERROR 0, ABORTED 0, RUNNING 0)",
          "first-pass yield: 100.0 % (1 of 1 boards)", "final yield: 0.0 % (0 of 1 boards)",
          "failing inputs: GPI_14 1 (low 0, high 1)",
          "burn-in length: 10 cycles (the median first PASS); first runs of 1 board, 0 failed; no verdict: fewer than 5 failures, or no fit",
          "running now: 0 boards", "lost: 0 runs (RUNNING, no heartbeat for over 120 s)"}},
    };
    for (const auto& each : cases) {
        std::vector<std::wstring> arguments = {L"report", L"--database", database.connection};
        arguments.insert(arguments.end(), each.selection.begin(), each.selection.end());
        const LineRun run = line(arguments);
        ASSERT_EQ(run.status, 0u) << run.errors;
        const std::vector<std::string> said = linesOf(run.output);
        ASSERT_EQ(said.size(), each.said.size()) << run.output;
        for (std::size_t i = 0; i < said.size(); ++i) {
            const std::string& wanted = each.said[i];
            if (wanted.ends_with("...")) {
                EXPECT_TRUE(said[i].starts_with(wanted.substr(0, wanted.size() - 3))) << said[i];
            } else {
                EXPECT_EQ(said[i], wanted);
            }
        }
    }
}

// First-pass yield at the edges of a period, as one pass over the period's runs finds it: the
// board's first verdict of all time, in the order of started_at and then run_id. Each case is a
// board's runs and the yield of one day, 2026-11-10.
TEST_P(LineReport, FirstPassYieldAtThePeriodsEdges) {
    struct Run {
        const wchar_t* runId;
        const char* start;
        Outcome outcome;
    };
    const struct {
        const char* what;
        std::vector<Run> runs;
        Json firstPass, final;
        bool together = false;  // written in one batch, as an upload writes records
    } cases[] = {
        {"a verdict the day before: not first in the period", {{L"e1", "2026-11-09T23:59:59Z", Outcome::Pass}, {L"e2", "2026-11-10T00:00:00Z", Outcome::Fail}}, nullptr, 0.0},
        {"an ERROR before: no verdict, the PASS is first", {{L"r1", "2026-11-09T08:00:00Z", Outcome::Error}, {L"r2", "2026-11-10T08:00:00Z", Outcome::Pass}}, 1.0, 1.0},
        {"two runs in one second: run_id orders them, FAIL first", {{L"s-a", "2026-11-10T08:00:00Z", Outcome::Fail}, {L"s-b", "2026-11-10T08:00:00Z", Outcome::Pass}}, 0.0, 1.0},
        {"two runs in one second: PASS first", {{L"t-b", "2026-11-10T08:00:00Z", Outcome::Fail}, {L"t-a", "2026-11-10T08:00:00Z", Outcome::Pass}}, 1.0, 0.0},
        {"its first verdict on the day after: none in the period", {{L"u1", "2026-11-10T23:59:59Z", Outcome::Aborted}, {L"u2", "2026-11-11T00:00:00Z", Outcome::Fail}}, nullptr, nullptr},
        // Records logged out of their order, as an upload of a spool brings them: the earlier
        // run is the first whenever it comes, alone or in one batch with the later one.
        {"the verdict the day before logged after the period's: not first", {{L"l2", "2026-11-10T08:00:00Z", Outcome::Pass}, {L"l1", "2026-11-09T08:00:00Z", Outcome::Fail}}, nullptr, 1.0},
        {"one second, the later run_id logged first: FAIL first", {{L"v-b", "2026-11-10T08:00:00Z", Outcome::Pass}, {L"v-a", "2026-11-10T08:00:00Z", Outcome::Fail}}, 0.0, 1.0},
        {"one batch, the period's PASS before the day before's FAIL", {{L"w2", "2026-11-10T08:00:00Z", Outcome::Pass}, {L"w1", "2026-11-09T08:00:00Z", Outcome::Fail}}, nullptr, 1.0, true},
        {"one batch, a board's ABORTED and PASS: the PASS is its first verdict", {{L"x2", "2026-11-10T09:00:00Z", Outcome::Pass}, {L"x1", "2026-11-10T08:00:00Z", Outcome::Aborted}}, 1.0, 1.0, true},
    };
    linedb::OpenFailure why;
    std::optional<linedb::RunStore> store = linedb::RunStore::open(database.connection, why);
    ASSERT_TRUE(store) << why.text;
    int n = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // A board of each case's own, and the report of that board alone.
        const std::wstring boardId = L"B-EDGE-" + std::to_wstring(n);
        std::vector<RunRecord> records;
        for (const Run& run : each.runs) {
            RunRecord record = sampleRun(boardId, run.start, run.outcome, 1,
                                         run.outcome == Outcome::Fail ? std::optional<LoopbackFailure>(LoopbackFailure{1, Phase::Low, 12, 1})
                                                                      : std::nullopt);
            record.runId = run.runId;
            if (!each.together) {
                ASSERT_TRUE(store->started(record) && store->finished(record) == linedb::RunStore::Stored::Logged) << store->error();
            }
            records.push_back(std::move(record));
        }
        if (each.together) {
            std::vector<const RunRecord*> batch;
            for (const RunRecord& record : records) batch.push_back(&record);
            std::vector<linedb::RunStore::Stored> told;
            ASSERT_EQ(store->finishedEach(batch, [&](std::size_t, linedb::RunStore::Stored stored) { told.push_back(stored); }), batch.size())
                << store->error();
            EXPECT_EQ(told, std::vector<linedb::RunStore::Stored>(batch.size(), linedb::RunStore::Stored::Logged));
        }
        const std::wstring json = work + L"\\edge" + std::to_wstring(n++) + L".json";
        const LineRun run = line({L"report", L"--database", database.connection, L"--since", L"2026-11-10", L"--until", L"2026-11-10",
                                  L"--board-id", boardId, L"--json", json});
        ASSERT_EQ(run.status, 0u) << run.errors;
        const Json report = Json::parse(readWhole(json).value_or(""), nullptr, false);
        EXPECT_EQ(report["first_pass_yield"], each.firstPass) << report.dump();
        EXPECT_EQ(report["final_yield"], each.final) << report.dump();
    }
}

// The page's table of boards over a long period: at most a few hundred rows, those that need a
// look first (a latest verdict of FAIL, then none, then passed after more runs), and the count of
// the rest; the JSON keeps every board.
TEST_P(LineReport, ThePagesBoardsAreThoseThatNeedALookFirst) {
    std::vector<RunRecord> runs;
    const auto failed = std::optional<LoopbackFailure>(LoopbackFailure{1, Phase::Low, 12, 1});
    for (int i = 0; i < 320; ++i) {
        wchar_t id[16];
        std::swprintf(id, std::size(id), L"B-%04d", i);
        runs.push_back(sampleRun(id, "2026-11-12T08:00:00Z", Outcome::Pass, 10));
    }
    runs.push_back(sampleRun(L"B-9990", "2026-11-12T09:00:00Z", Outcome::Fail, 1, failed));
    runs.push_back(sampleRun(L"B-9991", "2026-11-12T09:00:00Z", Outcome::Error, 1));
    runs.push_back(sampleRun(L"B-9992", "2026-11-12T09:00:00Z", Outcome::Fail, 1, failed));
    runs.push_back(sampleRun(L"B-9992", "2026-11-12T10:00:00Z", Outcome::Pass, 10));
    runs.push_back(sampleRun(L"B-9993", "2026-11-12T09:00:00Z", Outcome::Fail, 1, failed));
    runs.push_back(sampleRun(L"B-9993", "2026-11-12T10:00:00Z", Outcome::Fail, 1, failed));
    {
        linedb::OpenFailure why;
        std::optional<linedb::RunStore> store = linedb::RunStore::open(database.connection, why);
        ASSERT_TRUE(store) << why.text;
        for (const RunRecord& run : runs) {
            ASSERT_TRUE(store->started(run) && store->finished(run) == linedb::RunStore::Stored::Logged) << store->error();
        }
    }
    const std::wstring html = work + L"\\boards.html", json = work + L"\\boards.json";
    const LineRun run = line({L"report", L"--database", database.connection, L"--html", html, L"--json", json});
    ASSERT_EQ(run.status, 0u) << run.errors;
    EXPECT_EQ(Json::parse(readWhole(json).value_or(""), nullptr, false)["boards"].size(), 324u);
    const std::string page = readWhole(html).value_or("");
    const std::size_t section = page.find("<section id=\"boards\">");
    ASSERT_NE(section, std::string::npos);
    const std::string table = page.substr(section, page.find("</section>", section) - section);
    std::vector<std::string> shown;
    for (std::size_t at = table.find("<tr><td>"); at != std::string::npos; at = table.find("<tr><td>", at + 1)) {
        shown.push_back(table.substr(at + 8, table.find("</td>", at) - at - 8));
    }
    ASSERT_EQ(shown.size(), 300u);
    EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 5),
              (std::vector<std::string>{"B-9993", "B-9990", "B-9991", "B-9992", "B-0000"}));
    EXPECT_EQ(shown.back(), "B-0295");
    EXPECT_NE(table.find("and <b>24</b> more boards"), std::string::npos) << table.substr(table.size() - 300);
}

// Records that stations could not log: logged once each, however often they are uploaded, and
// then counted by the report like any other run. One of each kind of run a station records,
// among them a failure whose read stored nothing.
TEST_P(LineReport, UploadLogsEachRecordOnce) {
    std::vector<std::wstring> files;
    const RunRecord runs[] = {
        sampleRun(L"B-U1", "2026-11-05T08:00:00Z", Outcome::Pass, 10),
        sampleRun(L"B-U2", "2026-11-05T09:00:00Z", Outcome::Fail, 1, LoopbackFailure{2, Phase::High, 16, 0}),
        sampleRun(L"B-U3", "2026-11-05T10:00:00Z", Outcome::Fail, 0, LoopbackFailure{1, Phase::Low, 14, kNoByte}),
        sampleRun(L"B-U4", "2026-11-05T11:00:00Z", Outcome::Error, 2),
        sampleRun(L"B-U5", "2026-11-05T12:00:00Z", Outcome::Aborted, 3),
    };
    RunRecord planned = runs[0];
    planned.plannedCycles = 10;
    const RunRecord* recorded[] = {&planned, &runs[1], &runs[2], &runs[3], &runs[4]};
    for (const RunRecord* run : recorded) {
        files.push_back(work + L"\\" + run->boardId + L".json");
        // B-U2's as a kit before the runs' plan wrote it: without their fields.
        Json record = Json::parse(recordJson(*run));
        if (run == &runs[1]) {
            ASSERT_EQ(record.erase("planned_cycles") + record.erase("planned_minutes"), 2u);
        }
        ASSERT_EQ(writeWhole(files.back(), record.dump(2)), std::nullopt);
    }
    const std::vector<std::wstring> first = {L"upload", L"--database", database.connection, files[0]};
    std::vector<std::wstring> all = {L"upload", L"--database", database.connection};
    all.insert(all.end(), files.begin(), files.end());
    const struct {
        const std::vector<std::wstring>& arguments;
        const char* said;
    } uploads[] = {
        {first, "1 record logged, 0 were there already"},
        {all, "4 records logged, 1 was there already"},
        {all, "0 records logged, 5 were there already"},
    };
    for (const auto& upload : uploads) {
        const LineRun run = line(upload.arguments);
        EXPECT_EQ(run.status, 0u) << run.errors;
        EXPECT_EQ(linesOf(run.output), std::vector<std::string>{upload.said});
    }
    const std::wstring json = work + L"\\uploaded.json";
    const LineRun run = line({L"report", L"--database", database.connection, L"--json", json});
    ASSERT_EQ(run.status, 0u) << run.errors;
    const Json report = Json::parse(readWhole(json).value_or(""), nullptr, false);
    EXPECT_EQ(report.value("runs", -1), 5);
    EXPECT_EQ(report["outcomes"], outcomes(1, 2, 1, 1, 0));
    EXPECT_EQ(report["failures_by_input"],
              Json::parse(R"([{"input": "GPI_14", "low": 1, "high": 0}, {"input": "GPI_16", "low": 0, "high": 1}])"));
    ASSERT_EQ(report["latest_failures"].size(), 2u);
    EXPECT_EQ(report["latest_failures"][0].value("byte", 0), kNoByte) << "the read that stored nothing";
    EXPECT_EQ(readRows(database.connection, L"SELECT board_id, planned_cycles, planned_minutes FROM burnin_run WHERE board_id IN ('B-U1', "
                                            L"'B-U2') ORDER BY board_id"),
              (std::vector<linedb::Row>{{"B-U1", "10", {}}, {"B-U2", {}, {}}}));
}

// A record the database refuses for itself (here a rule of the line's own) is named and the
// others are logged; the exit status says so at the end. From the spool, such a record and a
// file that is no record go aside with their reasons, and the spool is empty.
TEST_P(LineReport, UploadGoesOnPastARecordTheDatabaseRefuses) {
    ASSERT_EQ(line({L"upload", L"--database", database.connection}).status, 0u) << "the tables";
    ASSERT_EQ(refuseBoard(GetParam(), database.connection, L"B-NO"), std::nullopt);
    const RunRecord runs[] = {
        sampleRun(L"B-R1", "2026-11-06T08:00:00Z", Outcome::Pass, 10),
        sampleRun(L"B-NO", "2026-11-06T09:00:00Z", Outcome::Pass, 10),
        sampleRun(L"B-R2", "2026-11-06T10:00:00Z", Outcome::Fail, 1, LoopbackFailure{2, Phase::Low, 12, 1}),
    };
    std::vector<std::wstring> arguments = {L"upload", L"--database", database.connection};
    for (const RunRecord& run : runs) {
        arguments.push_back(work + L"\\" + run.boardId + L".json");
        ASSERT_EQ(writeWhole(arguments.back(), recordJson(run)), std::nullopt);
    }
    const std::string state = GetParam().postgres ? "[23514]" : "not this board (19)";
    LineRun run = line(arguments);
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(linesOf(run.output), std::vector<std::string>{"2 records logged, 0 were there already, 1 refused"});
    std::vector<std::string> said = linesOf(run.errors);
    ASSERT_EQ(said.size(), 1u) << run.errors;
    EXPECT_TRUE(said[0].starts_with("KOVRA5120_GPIO_Line: " + narrow(arguments[4]) + " is refused by the database: ")) << said[0];
    EXPECT_NE(said[0].find(state), std::string::npos) << said[0];

    // The spool: the refused record again, a record cut short, and one more to log.
    const std::wstring spool = work + L"\\spool";
    ASSERT_TRUE(CreateDirectoryW(spool.c_str(), nullptr));
    const RunRecord more = sampleRun(L"B-R3", "2026-11-06T11:00:00Z", Outcome::Pass, 10);
    ASSERT_EQ(writeWhole(spool + L"\\" + runs[1].runId + L".json", recordJson(runs[1])), std::nullopt);
    ASSERT_EQ(writeWhole(spool + L"\\cut.json", recordJson(more).substr(0, 50)), std::nullopt);
    ASSERT_EQ(writeWhole(spool + L"\\" + more.runId + L".json", recordJson(more)), std::nullopt);
    SetEnvironmentVariableW(L"KOVRA5120_SPOOL", spool.c_str());
    run = line({L"upload", L"--database", database.connection});
    SetEnvironmentVariableW(L"KOVRA5120_SPOOL", nullptr);
    EXPECT_EQ(run.status, 2u);
    EXPECT_EQ(linesOf(run.output), std::vector<std::string>{"1 record logged, 0 were there already, 2 refused"});
    said = linesOf(run.errors);
    ASSERT_EQ(said.size(), 2u) << run.errors;
    const std::string refusedFolder = narrow(spool) + "\\refused";
    for (const std::string& each : said) EXPECT_TRUE(each.ends_with("; put aside in " + refusedFolder)) << each;
    // In the spool's order, by name.
    const auto saidOf = [&](const std::string& start) {
        return std::count_if(said.begin(), said.end(), [&](const std::string& each) { return each.starts_with(start); });
    };
    EXPECT_EQ(saidOf("KOVRA5120_GPIO_Line: " + narrow(spool) + "\\" + narrow(runs[1].runId) + ".json is refused by the database: "), 1)
        << run.errors;
    EXPECT_EQ(saidOf("KOVRA5120_GPIO_Line: " + narrow(spool) + "\\cut.json is no record of a run"), 1) << run.errors;
    EXPECT_NE(readFile(wide(refusedFolder) + L"\\" + runs[1].runId + L".reason.txt").find(state), std::string::npos);
    EXPECT_EQ(readFile(wide(refusedFolder) + L"\\cut.json"), recordJson(more).substr(0, 50));
    EXPECT_EQ(GetFileAttributesW((spool + L"\\" + more.runId + L".json").c_str()), INVALID_FILE_ATTRIBUTES);

    const std::wstring json = work + L"\\refused.json";
    ASSERT_EQ(line({L"report", L"--database", database.connection, L"--json", json}).status, 0u);
    const Json report = Json::parse(readWhole(json).value_or(""), nullptr, false);
    EXPECT_EQ(report.value("runs", -1), 3);
    for (const Json& entry : report["boards"]) EXPECT_NE(entry.value("board_id", ""), "B-NO");
}

// Every time compared across machines is the database's: a station whose clock is ten minutes
// behind, or ahead, reports a heartbeat of now, neither stale nor from the future. The run
// keeps the station's own start.
TEST_P(LineReport, AStationsClockOffTenMinutesBeatsOnTheDatabases) {
    std::optional<linedb::RunStore> store;
    {
        linedb::OpenFailure why;
        store = linedb::RunStore::open(database.connection, why);
        ASSERT_TRUE(store) << why.text;
    }
    std::vector<RunRecord> runs;
    for (const long long offset : {-600LL, 600LL}) {
        SYSTEMTIME now;
        GetSystemTime(&now);
        FILETIME file;
        SystemTimeToFileTime(&now, &file);
        ULARGE_INTEGER ticks{{file.dwLowDateTime, file.dwHighDateTime}};
        ticks.QuadPart += ULONGLONG(offset * 10000000);
        file = {ticks.LowPart, ticks.HighPart};
        RunRecord run = sampleRun(offset < 0 ? L"B-BEHIND" : L"B-AHEAD", "2026-11-07T00:00:00Z", Outcome::Pass, 0);
        FileTimeToSystemTime(&file, &run.start);
        run.start.wMilliseconds = 0;
        ASSERT_TRUE(store->started(run)) << store->error();
        run.cyclesPassed = 1;
        ASSERT_TRUE(store->heartbeat(run)) << store->error();
        runs.push_back(run);
    }
    const std::wstring json = work + L"\\clocks.json";
    const LineRun run = line({L"report", L"--database", database.connection, L"--json", json});
    ASSERT_EQ(run.status, 0u) << run.errors;
    const Json report = Json::parse(readWhole(json).value_or(""), nullptr, false);
    ASSERT_EQ(report["running"].size(), 2u) << report.dump();
    EXPECT_EQ(report.value("lost", -1), 0) << report.dump();
    for (const Json& row : report["running"]) {
        EXPECT_GE(row.value("heartbeat_age_s", -1000), 0) << row.dump();
        EXPECT_LE(row.value("heartbeat_age_s", 1000), 30) << row.dump();
    }
    for (const RunRecord& each : runs) {
        const auto found = std::find_if(report["boards"].begin(), report["boards"].end(),
                                        [&](const Json& entry) { return entry.value("board_id", "") == narrow(each.boardId); });
        ASSERT_NE(found, report["boards"].end());
        EXPECT_EQ(found->value("latest_at", ""), isoTime(each.start)) << "the station's own start";
    }
}

// A report read while eight stations write: its figures are of one moment, so the outcomes sum
// to the runs, and so do the days, each day's outcomes and the boards.
TEST_P(LineReport, AReportWhileEightStationsWriteAgreesWithItself) {
    constexpr int kStations = 8, kReports = 8;
    std::vector<linedb::RunStore> stores;
    for (int i = 0; i < kStations; ++i) {
        linedb::OpenFailure why;
        std::optional<linedb::RunStore> store = linedb::RunStore::open(database.connection, why);
        ASSERT_TRUE(store) << why.text;
        stores.push_back(std::move(*store));
    }
    std::atomic<bool> stop{false};
    std::vector<std::string> errors(kStations);
    std::vector<int> written(kStations, 0);
    std::vector<std::thread> stations;
    for (int i = 0; i < kStations; ++i) {
        stations.emplace_back([&, i] {
            const std::wstring board = L"B-S" + std::to_wstring(i);
            for (int n = 0; !stop; ++n) {
                char start[24];
                std::snprintf(start, sizeof start, "2026-11-%02dT08:00:00Z", 1 + n % 28);
                RunRecord run = sampleRun(board, start,
                                          n % 3 ? Outcome::Pass : Outcome::Fail, 1,
                                          n % 3 ? std::nullopt : std::optional<LoopbackFailure>(LoopbackFailure{1, Phase::Low, 12, 1}));
                if (!stores[i].started(run) || !stores[i].heartbeat(run) ||
                    (n % 4 != 3 && stores[i].finished(run) != linedb::RunStore::Stored::Logged)) {
                    errors[i] = stores[i].error();
                    return;
                }
                ++written[i];
            }
        });
    }
    for (int report = 0; report < kReports; ++report) {
        SCOPED_TRACE("report " + std::to_string(report));
        const std::wstring json = work + L"\\moving-" + std::to_wstring(report) + L".json";
        const LineRun run = line({L"report", L"--database", database.connection, L"--json", json});
        ASSERT_EQ(run.status, 0u) << run.errors;
        const Json figures = Json::parse(readWhole(json).value_or(""), nullptr, false);
        const long long runs = figures.value("runs", -1LL);
        long long byOutcomes = 0, byDays = 0, byBoards = 0;
        std::map<std::string, long long> dayOutcomes;
        for (const auto& [outcome, count] : figures["outcomes"].items()) byOutcomes += count.get<long long>();
        for (const Json& entry : figures["days"]) {
            byDays += entry.value("runs", 0LL);
            long long inDay = 0;
            for (const char* outcome : {"PASS", "FAIL", "ERROR", "ABORTED", "RUNNING"}) {
                inDay += entry.value(outcome, 0LL);
                dayOutcomes[outcome] += entry.value(outcome, 0LL);
            }
            EXPECT_EQ(inDay, entry.value("runs", 0LL)) << entry.dump();
        }
        for (const Json& entry : figures["boards"]) byBoards += entry.value("runs", 0LL);
        EXPECT_EQ(byOutcomes, runs);
        EXPECT_EQ(byDays, runs);
        EXPECT_EQ(byBoards, runs);
        for (const auto& [outcome, count] : dayOutcomes) EXPECT_EQ(count, figures["outcomes"].value(outcome, -1LL)) << outcome;
    }
    stop = true;
    for (std::thread& station : stations) station.join();
    for (int i = 0; i < kStations; ++i) {
        EXPECT_EQ(errors[i], "") << "station " << i;
        EXPECT_GT(written[i], 0) << "station " << i;
    }
}

// Tens of thousands of boards, each once and in their characters' codes' order (lower case after
// upper, accented letters and ideographs after both), with their runs: on PostgreSQL the report
// reads them in two halves at once and merges them, more of them than it holds at a time.
TEST_P(LineReport, ManyBoardsComeOnceEachInTheirCodesOrder) {
    constexpr int kBoards = 40000;
    {
        linedb::OpenFailure why;
        ASSERT_TRUE(linedb::RunStore::open(database.connection, why)) << why.text;  // the kit's tables
    }
    linedb::OpenFailure why;
    std::optional<linedb::Connection> db = linedb::Connection::open(database.connection, {5, 60}, why);
    ASSERT_TRUE(db) << why.text;
    const std::wstring time = db->dialect().time;
    // Every seventh board runs twice.
    const std::wstring insert =
        L"INSERT INTO burnin_run (run_id, board_id, station, kit_version, started_at, heartbeat_at, outcome, cycles_passed)"
        L" WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
        L" SELECT ? || CAST(i AS TEXT), CASE i % 4 WHEN 0 THEN 'b-' WHEN 1 THEN 'B-' WHEN 2 THEN '\u00e9-' ELSE '\u4e2d-' END || CAST(i AS TEXT),"
        L" 'ST-01', '1.0.0.0', CAST(? AS " + time + L"), CAST(? AS " + time + L"), 'PASS', 10 FROM n WHERE i % ? = 0";
    const auto values = [&](const wchar_t* prefix, int every) {
        return std::vector<linedb::Value>{linedb::Value::of(kBoards), linedb::Value::of(prefix), linedb::Value::of(L"2026-11-05T08:00:00Z"),
                                          linedb::Value::of(L"2026-11-05T08:10:00Z"), linedb::Value::of(every)};
    };
    ASSERT_TRUE(db->execute(insert, values(L"R-", 1))) << db->error();
    ASSERT_TRUE(db->execute(insert, values(L"S-", 7))) << db->error();
    ASSERT_TRUE(db->commit()) << db->error();

    std::vector<std::pair<std::string, long long>> expected;
    for (int i = 1; i <= kBoards; ++i) {
        const char* prefix[] = {"b-", "B-", "\xc3\xa9-", "\xe4\xb8\xad-"};
        expected.emplace_back(prefix[i % 4] + std::to_string(i), i % 7 == 0 ? 2 : 1);
    }
    std::sort(expected.begin(), expected.end());
    const std::wstring json = work + L"\\many.json";
    const LineRun run = line({L"report", L"--database", database.connection, L"--json", json});
    ASSERT_EQ(run.status, 0u) << run.errors;
    const Json report = Json::parse(readWhole(json).value_or(""), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    std::vector<std::pair<std::string, long long>> found;
    for (const Json& entry : report["boards"]) found.emplace_back(entry.value("board_id", ""), entry.value("runs", 0LL));
    ASSERT_EQ(found.size(), expected.size());
    const auto differs = std::mismatch(found.begin(), found.end(), expected.begin());
    EXPECT_TRUE(differs.first == found.end()) << "board " << (differs.first - found.begin()) << ": " << differs.first->first << " ("
                                              << differs.first->second << " runs), not " << differs.second->first << " ("
                                              << differs.second->second << ")";
    EXPECT_EQ(report.value("runs", 0LL), kBoards + kBoards / 7);
}

// Bad input: one line on stderr, exit status 2, and nothing written, neither the report's files
// nor a row.
TEST_P(LineReport, BadInputIsOneLineAndChangesNothing) {
    ASSERT_EQ(fillCountedRuns(database.connection), std::nullopt);
    const std::wstring json = work + L"\\refused.json", html = work + L"\\refused.html";
    const std::wstring notARecord = work + L"\\not-a-record.json";
    ASSERT_EQ(writeWhole(notARecord, "{\"board_id\": \"B-X\", \"outcome\": \"PASS\"}\n"), std::nullopt);
    const std::wstring empty = database.emptyDatabase;  // a database without the kit's tables
    const std::wstring secret = L"Pwd=s3cret-line-9;";
    const struct {
        const char* what;
        std::vector<std::wstring> arguments;
        const char* says;
    } cases[] = {
        {"a driver that is not there", {L"report", L"--database", L"Driver={No Such Driver};Database=x;" + secret}, "No Such Driver"},
        {"a database without the kit's tables", {L"report", L"--database", empty}, "no table burnin_run"},
        {"a database that does not answer", {L"report", L"--database", database.silentServer + secret},
         database.silentName.c_str()},
        {"a day that is not in the calendar", {L"report", L"--database", database.connection, L"--since", L"2026-02-29"}, "--since"},
        {"a month that is not", {L"report", L"--database", database.connection, L"--until", L"2026-13-01"}, "--until"},
        {"a date in another form", {L"report", L"--database", database.connection, L"--since", L"2026-1-1"}, "--since"},
        {"a period that ends before it starts",
         {L"report", L"--database", database.connection, L"--since", L"2026-11-04", L"--until", L"2026-11-03"}, "is after"},
        {"a record that is not one", {L"upload", L"--database", database.connection, notARecord}, "not a record"},
        {"an unknown command", {L"summary", L"--database", database.connection}, "unknown command"},
        {"no database", {L"report"}, "no database"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        std::vector<std::wstring> arguments = each.arguments;
        if (arguments[0] == L"report") arguments.insert(arguments.end(), {L"--json", json, L"--html", html});
        const LineRun run = line(arguments);
        EXPECT_EQ(run.status, 2u);
        EXPECT_EQ(run.output, "");
        const std::vector<std::string> said = linesOf(run.errors);
        ASSERT_EQ(said.size(), 1u) << run.errors;
        EXPECT_TRUE(said[0].starts_with("KOVRA5120_GPIO_Line: ")) << said[0];
        EXPECT_NE(said[0].find(each.says), std::string::npos) << said[0];
        EXPECT_EQ(said[0].find("s3cret"), std::string::npos) << said[0];
        EXPECT_EQ(said[0].find(kTestPassword), std::string::npos) << said[0];
        EXPECT_EQ(GetFileAttributesW(json.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW(html.c_str()), INVALID_FILE_ATTRIBUTES);
    }
    // The runs are as they were: the refused upload logged nothing.
    const LineRun run = line({L"report", L"--database", database.connection, L"--json", json});
    ASSERT_EQ(run.status, 0u) << run.errors;
    EXPECT_EQ(Json::parse(readWhole(json).value_or(""), nullptr, false).value("runs", -1), 12);
}

// The report's rows come many to a fetch: every row of a result several blocks long comes back
// in order, nulls as nulls, and every value whole, whatever its length against the cell the
// fetch binds for it (empty, just under, at and past it, and thousands of characters, at the
// first and last row of a block). On PostgreSQL through the driver's cursor, as the report reads,
// with blocks that span several of the driver's own fetches.
TEST_P(LineReport, RowsComeWholeAcrossFetchBlocks) {
    const std::wstring connection = database.connection + (GetParam().postgres ? L";UseDeclareFetch=1;Fetch=100" : L"");
    linedb::OpenFailure why;
    std::optional<linedb::Connection> db = linedb::Connection::open(connection, {5, 30}, why);
    ASSERT_TRUE(db) << why.text;
    // The fast path is the one taken: blocks where the driver rereads any row of one, else rows.
    EXPECT_EQ(db->fetchKind(), GetParam().postgres ? linedb::Connection::FetchKind::Blocks : linedb::Connection::FetchKind::Rows);

    std::wstring longText, pattern;
    while (longText.size() < 3000) longText += L"Pr\u00fcfplatz \u4e2d \"'\r\n";
    while (pattern.size() < 300) pattern += L"B-\u00e4\u4e2d0123456789";
    constexpr int kRows = 1300;
    const std::optional<std::vector<linedb::Row>> rows = db->query(
        L"WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
        L" SELECT i, CASE WHEN i % 511 = 1 THEN CAST(? AS TEXT) ELSE substr(CAST(? AS TEXT), 1, i % 260) END,"
        L" CASE WHEN i % 3 = 0 THEN NULL ELSE i * 2 END FROM n ORDER BY i",
        {linedb::Value::of(kRows), linedb::Value::of(std::wstring_view(longText)), linedb::Value::of(std::wstring_view(pattern))});
    ASSERT_TRUE(rows) << db->error();
    ASSERT_EQ(rows->size(), std::size_t(kRows));
    int wrong = 0;
    for (int i = 1; i <= kRows && wrong < 5; ++i) {
        const linedb::Row expected{std::to_string(i), utf8(i % 511 == 1 ? longText : pattern.substr(0, std::size_t(i % 260))),
                                   i % 3 == 0 ? std::nullopt : std::optional<std::string>(std::to_string(i * 2))};
        const linedb::Row& found = (*rows)[std::size_t(i - 1)];
        if (found != expected) {
            ++wrong;
            ADD_FAILURE() << "row " << i << ": " << found[0].value_or("null") << ", " << found[1].value_or("null").size()
                          << " bytes, " << found[2].value_or("null");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, LineReport, ::testing::ValuesIn(kTestDatabases), testDatabaseName);

}  // namespace
