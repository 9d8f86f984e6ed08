#include "Queries.h"

#include <cstdlib>
#include <string_view>

#include "Text.h"

namespace line {

namespace {

using linedb::Row;
using linedb::Value;

// The rows of the selection: a WHERE clause of fixed text and the values it binds.
struct Filter {
    std::wstring where;  // " AND ..." fragments, to follow a condition of the query's own
    std::vector<Value> values;
};

// The start of a day (a date that the arguments checked), and of the day after it.
SYSTEMTIME midnight(const std::string& date) { return readIsoTime(date + "T00:00:00Z").value_or(SYSTEMTIME{}); }

SYSTEMTIME dayAfter(SYSTEMTIME day) {
    FILETIME file;
    SystemTimeToFileTime(&day, &file);
    ULARGE_INTEGER ticks{{file.dwLowDateTime, file.dwHighDateTime}};
    ticks.QuadPart += 24ULL * 3600 * 10000000;  // FILETIME counts 100 ns
    file = {ticks.LowPart, ticks.HighPart};
    FileTimeToSystemTime(&file, &day);
    return day;
}

Filter periodFilter(const Selection& selection, bool board = true) {
    Filter filter;
    if (!selection.period.since.empty()) {
        filter.where += L" AND started_at >= ?";
        filter.values.push_back(Value::of(midnight(selection.period.since)));
    }
    if (!selection.period.until.empty()) {
        filter.where += L" AND started_at < ?";
        filter.values.push_back(Value::of(dayAfter(midnight(selection.period.until))));
    }
    if (board && selection.boardId) {
        filter.where += L" AND board_id = ?";
        filter.values.push_back(Value::of(std::wstring_view(*selection.boardId)));
    }
    return filter;
}

Filter boardFilter(const Selection& selection) {
    Filter filter;
    if (selection.boardId) {
        filter.where = L" AND board_id = ?";
        filter.values.push_back(Value::of(std::wstring_view(*selection.boardId)));
    }
    return filter;
}

std::vector<Value> joined(std::vector<Value> first, const std::vector<Value>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::int64_t number(const std::optional<std::string>& cell) { return cell ? std::atoll(cell->c_str()) : 0; }
std::string text(const std::optional<std::string>& cell) { return cell.value_or(""); }

// A time as the driver gives it (PostgreSQL "2026-12-17 01:55:25+00", SQLite the ISO text the
// station stored) in the kit's one form, 2026-12-17T01:55:25Z.
std::string isoText(const std::optional<std::string>& cell) {
    if (!cell || cell->size() < 19) return text(cell);
    std::string out = cell->substr(0, 19);
    out[10] = 'T';
    return out + "Z";
}

std::size_t outcomeIndex(std::string_view outcome) {
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        if (outcome == kOutcomes[i]) return i;
    }
    return kOutcomes.size();
}

// One CASE per outcome, counting the rows of each: the columns of a per-day row.
std::wstring outcomeColumns() {
    std::wstring columns;
    for (const char* outcome : kOutcomes) {
        columns += L", SUM(CASE WHEN outcome = '" + wide(outcome) + L"' THEN 1 ELSE 0 END)";
    }
    return columns;
}

// The first (or latest) run with a verdict on each board: ERROR and ABORTED say nothing of the
// board, RUNNING nothing yet. The share of those boards whose run passed.
std::optional<std::string> yield(linedb::Connection& db, const Selection& selection, bool first, Yield& out) {
    const Filter period = periodFilter(selection, false), board = boardFilter(selection);
    // First pass: the board's first verdict of all time, if it lies in the period. Final: its
    // latest verdict in the period.
    const std::wstring order = first ? L"started_at, run_id" : L"started_at DESC, run_id DESC";
    const std::wstring inner = first ? board.where : period.where + board.where;
    const std::wstring outer = first ? period.where : L"";
    const std::wstring sql =
        L"SELECT COUNT(*), SUM(CASE WHEN outcome = 'PASS' THEN 1 ELSE 0 END) FROM ("
        L"SELECT outcome, started_at, ROW_NUMBER() OVER (PARTITION BY board_id ORDER BY " + order + L") AS nth"
        L" FROM burnin_run WHERE outcome IN ('PASS', 'FAIL')" + inner + L") verdicts WHERE nth = 1" + outer;
    const std::vector<Value> values = first ? joined(board.values, period.values) : joined(period.values, board.values);
    const std::optional<std::vector<Row>> rows = db.query(sql, values);
    if (!rows) return db.error();
    if (rows->size() == 1 && (*rows)[0].size() == 2) out = {number((*rows)[0][0]), number((*rows)[0][1])};
    return std::nullopt;
}

}  // namespace

std::optional<std::string> missingTables(linedb::Connection& db) {
    for (const wchar_t* table : {L"burnin_run", L"burnin_pair"}) {
        const std::optional<bool> there = db.tableExists(table);
        if (!there) return db.error();
        if (!*there) {
            return db.name().line() + ": no table " + utf8(table) +
                   ": not a database of the kit's (a station run with --database creates its tables)";
        }
    }
    return std::nullopt;
}

std::optional<std::string> readFigures(linedb::Connection& db, const Selection& selection, Figures& figures) {
    const linedb::Dialect& dialect = db.dialect();
    const Filter filter = periodFilter(selection);
    // Every figure from one moment of the database: stations write while it reads, and the
    // runs, their outcomes, days and boards must agree within one report.
    if (!db.beginSnapshot()) return db.error();
    figures.period = selection.period;
    figures.boardId = selection.boardId ? utf8(*selection.boardId) : "";

    const std::optional<std::vector<Row>> outcomes =
        db.query(L"SELECT outcome, COUNT(*) FROM burnin_run WHERE 1 = 1" + filter.where + L" GROUP BY outcome", filter.values);
    if (!outcomes) return db.error();
    for (const Row& row : *outcomes) {
        const std::int64_t count = number(row[1]);
        figures.runs += count;
        if (const std::size_t i = outcomeIndex(text(row[0])); i < kOutcomes.size()) figures.outcomes[i] += count;
    }

    if (auto failed = yield(db, selection, true, figures.firstPass)) return failed;
    if (auto failed = yield(db, selection, false, figures.final)) return failed;

    const std::optional<std::vector<Row>> inputs = db.query(
        L"SELECT failing_input, SUM(CASE WHEN failing_phase = 'low' THEN 1 ELSE 0 END),"
        L" SUM(CASE WHEN failing_phase = 'high' THEN 1 ELSE 0 END) FROM burnin_run"
        L" WHERE outcome = 'FAIL'" + filter.where + L" GROUP BY failing_input ORDER BY COUNT(*) DESC, failing_input",
        filter.values);
    if (!inputs) return db.error();
    for (const Row& row : *inputs) figures.failuresByInput.push_back({text(row[0]), number(row[1]), number(row[2])});

    const std::optional<std::vector<Row>> days =
        db.query(L"SELECT day, COUNT(*)" + outcomeColumns() + L" FROM (SELECT " + dialect.day +
                     L" AS day, outcome FROM burnin_run WHERE 1 = 1" + filter.where + L") runs GROUP BY day ORDER BY day",
                 filter.values);
    if (!days) return db.error();
    for (const Row& row : *days) {
        Day day{text(row[0]), number(row[1]), {}};
        for (std::size_t i = 0; i < kOutcomes.size(); ++i) day.outcomes[i] = number(row[2 + i]);
        figures.days.push_back(day);
    }

    const std::optional<std::vector<Row>> boards = db.query(
        L"SELECT board_id, runs, outcome, started_at FROM (SELECT board_id, outcome, started_at,"
        L" COUNT(*) OVER (PARTITION BY board_id) AS runs,"
        L" ROW_NUMBER() OVER (PARTITION BY board_id ORDER BY started_at DESC, run_id DESC) AS nth"
        L" FROM burnin_run WHERE 1 = 1" + filter.where + L") latest WHERE nth = 1 ORDER BY board_id",
        filter.values);
    if (!boards) return db.error();
    for (const Row& row : *boards) figures.boards.push_back({text(row[0]), text(row[2]), isoText(row[3]), number(row[1])});

    // Whatever the period: a board on burn-in now is the line's present, not its history.
    const Filter board = boardFilter(selection);
    const std::optional<std::vector<Row>> running =
        db.query(std::wstring(L"SELECT board_id, station, cycles_passed, ") + dialect.heartbeatAge +
                     L" FROM burnin_run WHERE outcome = 'RUNNING'" + board.where + L" ORDER BY board_id, started_at",
                 board.values);
    if (!running) return db.error();
    for (const Row& row : *running) figures.running.push_back({text(row[0]), text(row[1]), number(row[2]), number(row[3])});

    const std::optional<std::vector<Row>> failures = db.query(
        L"SELECT board_id, station, started_at, failing_input, failing_phase, failing_cycle, failing_byte, last_screen"
        L" FROM (SELECT board_id, station, started_at, failing_input, failing_phase, failing_cycle, failing_byte, last_screen,"
        L" ROW_NUMBER() OVER (ORDER BY started_at DESC, run_id DESC) AS nth FROM burnin_run WHERE outcome = 'FAIL'" +
            filter.where + L") latest WHERE nth <= " + std::to_wstring(kLatestFailures) + L" ORDER BY nth",
        filter.values);
    if (!failures) return db.error();
    for (const Row& row : *failures) {
        figures.latestFailures.push_back(
            {text(row[0]), text(row[1]), isoText(row[2]), text(row[3]), text(row[4]), text(row[7]), number(row[5]), number(row[6])});
    }
    // Read only: nothing to keep; the snapshot ends.
    db.rollback();
    return std::nullopt;
}

}  // namespace line
