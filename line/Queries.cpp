#include "Queries.h"

#include <cstdlib>
#include <functional>
#include <string_view>

#include "BurnInQueries.h"
#include "Filter.h"
#include "Text.h"

namespace line {

namespace {

using linedb::Row;
using linedb::Value;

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

// Every RUNNING row's heartbeat against the bound past which it is lost, by the database's clock.
Value lostBound() { return Value::of(static_cast<long long>(kLostSeconds)); }

}  // namespace

bool lookFirstBefore(const Board& a, const Board& b) {
    const auto rank = [](const Board& board) {
        if (board.latestVerdict == "FAIL") return 0;
        if (board.latestVerdict.empty()) return 1;
        return board.runs > 1 ? 2 : 3;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    if (a.runs != b.runs) return a.runs > b.runs;
    return a.boardId < b.boardId;
}

namespace {

// The boards of the selection, each once, by board id (its characters' codes), with what both yields need of it: one
// pass over the period's runs in one sort by board, start and run_id, which numbers each
// board's runs. Of each board, its latest run, and its first and latest verdict in the period
// (ERROR and ABORTED say nothing of a board, RUNNING nothing yet); with a start of the period,
// whether its first verdict of all time lies in the period: the boards whose first verdict
// does are read from burnin_board by its index on verdict_at (their rows of the period, not the
// board's history), and a board with a verdict in the period that is not among them had one
// before. An outcome travels as its place in kOutcomes plus one (0: none), the low digit, base
// 8, of a number that orders the board's runs, so that MIN and MAX find the first and the
// latest without another window or sort; the four and the board's runs (times 1024) come back
// as one number, and the latest start as text: through psqlODBC under Wine each cell fetched
// costs about a microsecond, and a time's conversion three more (a year's boards are millions).
// Its values: the filter's, then firstVerdicts' where the period has a start.
std::wstring boardsQuery(const linedb::Dialect& dialect, const Filter& filter, const Filter* firstVerdicts) {
    std::wstring code = L"CASE outcome";
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        code += L" WHEN '" + wide(kOutcomes[i]) + L"' THEN " + std::to_wstring(i + 1);
    }
    code += L" ELSE 0 END";
    const std::wstring earlier = firstVerdicts ? L"CASE WHEN first_verdict > 0 AND f.board_id IS NULL THEN 512 ELSE 0 END" : L"0";
    const std::wstring joined =
        firstVerdicts ? L" LEFT JOIN (SELECT board_id FROM burnin_board WHERE 1 = 1" + firstVerdicts->where + L") f ON f.board_id = b.board_id"
                      : L"";
    return L"SELECT b.board_id, latest_at, 1024 * runs + latest + 8 * first_verdict + 64 * last_verdict + " + earlier +
           L" FROM (SELECT board_id, COUNT(*) AS runs, CAST(MAX(started_at) AS " + std::wstring(dialect.text) +
           L") AS latest_at, MAX(nth * 8 + code) % 8 AS latest,"
           L" COALESCE(MIN(CASE WHEN code IN (1, 2) THEN nth * 8 + code END) % 8, 0) AS first_verdict,"
           L" MAX(CASE WHEN code IN (1, 2) THEN nth * 8 + code ELSE 0 END) % 8 AS last_verdict"
           L" FROM (SELECT board_id, started_at, code, ROW_NUMBER() OVER (PARTITION BY board_id ORDER BY started_at, run_id) AS nth"
           L" FROM (SELECT board_id" + dialect.byteOrder + L" AS board_id, started_at, run_id" + dialect.byteOrder + L" AS run_id, " +
           code + L" AS code FROM burnin_run WHERE 1 = 1" + filter.where +
           L") coded) numbered GROUP BY board_id) b" + joined + L" ORDER BY b.board_id";
}

// An outcome's name from its code in boardsQuery; empty for none.
std::string outcomeOf(std::int64_t code) { return code >= 1 && code <= std::int64_t(kOutcomes.size()) ? kOutcomes[code - 1] : ""; }

}  // namespace

std::optional<std::string> missingTables(linedb::Connection& db) {
    for (const wchar_t* table : {L"burnin_run", L"burnin_pair"}) {
        const std::optional<bool> there = db.tableExists(table);
        if (!there) return db.error();
        if (!*there) {
            return db.name().line() + ": no table " + utf8(table) +
                   ": not a database of the kit's (a station or an upload makes its tables, or an administrator with the SQL of "
                   "KOVRA5120_GPIO_Line.exe schema)";
        }
    }
    return std::nullopt;
}

std::optional<std::string> readFigures(linedb::Connection& db, const Selection& selection, Figures& figures,
                                       const std::function<bool(const Board&)>& eachBoard) {
    const linedb::Dialect& dialect = db.dialect();
    const Filter filter = periodFilter(selection);
    // Every figure from one moment of the database: stations write while it reads, and the
    // runs, their outcomes, days and boards must agree within one report.
    if (!db.beginSnapshot()) return db.error();
    if (dialect.reportSession && !db.execute(dialect.reportSession)) return db.error();
    figures.period = selection.period;
    figures.boardId = selection.boardId ? utf8(*selection.boardId) : "";
    for (const BoardLabel& label : kBoardLabels) {
        if (const std::optional<std::wstring>& value = selection.labels.*label.value) {
            figures.labels.push_back(utf8(label.argument).substr(2) + " " + utf8(*value));
        }
    }

    // The outcomes are the days' sums: one read of the period's runs gives both.
    // Grouped by the day's key, each group then named by its text: the key is named started_at,
    // so that the dialect's day, written of started_at, names it.
    const bool readDays = db.forEachRow(
        L"SELECT " + std::wstring(dialect.day) + L" AS day, outcome, runs FROM (SELECT " + dialect.dayKey +
            L" AS started_at, outcome, COUNT(*) AS runs FROM burnin_run WHERE 1 = 1" + filter.where + L" GROUP BY " + dialect.dayKey +
            L", outcome) days ORDER BY day, outcome",
        filter.values, [&](const Row& row) {
            const std::string name = text(row[0]);
            const std::int64_t count = number(row[2]);
            if (figures.days.empty() || figures.days.back().day != name) figures.days.push_back({name, 0, {}});
            Day& day = figures.days.back();
            day.runs += count;
            figures.runs += count;
            if (const std::size_t i = outcomeIndex(text(row[1])); i < kOutcomes.size()) {
                day.outcomes[i] += count;
                figures.outcomes[i] += count;
            }
            return true;
        });
    if (!readDays) return db.error();

    const std::optional<std::vector<Row>> inputs = db.query(
        L"SELECT failing_input, SUM(CASE WHEN failing_phase = 'low' THEN 1 ELSE 0 END),"
        L" SUM(CASE WHEN failing_phase = 'high' THEN 1 ELSE 0 END) FROM burnin_run"
        L" WHERE outcome = 'FAIL'" + filter.where + L" GROUP BY failing_input ORDER BY COUNT(*) DESC, failing_input",
        filter.values);
    if (!inputs) return db.error();
    for (const Row& row : *inputs) figures.failuresByInput.push_back({text(row[0]), number(row[1]), number(row[2])});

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

    // On burn-in now, whatever the period: a board on the rack is the line's present, not its
    // history. A row silent past the bound is no longer that: it is lost, in the period it
    // started in, newest first.
    const Filter board = boardFilter(selection);
    const std::wstring age = dialect.heartbeatAge;
    // The few RUNNING rows are found by the outcome's index and then sorted. DISTINCT (over the
    // key run_id, so that it removes nothing) keeps SQLite from merging the inner query into the
    // outer: once ANALYZE has counted a fifth of all runs per outcome, it would rather read the
    // whole board index in its order than sort what it takes for that many rows.
    const bool readRunning = db.forEachRow(
        L"SELECT board_id, station, cycles_passed, age FROM (SELECT DISTINCT run_id, board_id, station, cycles_passed, started_at, " +
            age + L" AS age FROM burnin_run WHERE outcome = 'RUNNING'" + board.where + L") running WHERE age <= ?"
            L" ORDER BY board_id, started_at",
        joined(board.values, {lostBound()}), [&](const Row& row) {
            figures.running.push_back({text(row[0]), text(row[1]), number(row[2]), number(row[3])});
            return true;
        });
    if (!readRunning) return db.error();
    const bool readLost = db.forEachRow(
        L"SELECT board_id, station, started_at, cycles_passed, " + age + L" FROM burnin_run WHERE outcome = 'RUNNING' AND " + age +
            L" > ?" + filter.where + L" ORDER BY started_at DESC, run_id DESC",
        joined({lostBound()}, filter.values), [&](const Row& row) {
            figures.lost.push_back({text(row[0]), text(row[1]), isoText(row[2]), number(row[3]), number(row[4])});
            return true;
        });
    if (!readLost) return db.error();

    BurnInCounts counts;
    if (const std::optional<std::string> failed = readBurnInCounts(db, selection, counts)) return failed;
    if (const std::optional<std::string> wrong = burnInCountsError(counts)) {
        return db.name().line() + ": the burn-in's counts are not a line's: " + *wrong;
    }
    figures.burnIn = burnInFigures(counts);
    figures.groupBy = utf8(selection.groupBy->name);

    // Last, so that every other figure is known when the first board is handed on.
    const Filter firstVerdicts = timeFilter(selection, L"verdict_at");
    const bool sincePeriod = !selection.period.since.empty();
    const bool readBoards = db.forEachRow(boardsQuery(dialect, filter, sincePeriod ? &firstVerdicts : nullptr),
                                          sincePeriod ? joined(filter.values, firstVerdicts.values) : filter.values, [&](const Row& row) {
        const std::int64_t codes = number(row[2]);
        const Board entry{text(row[0]), outcomeOf(codes % 8), isoText(row[1]), outcomeOf(codes / 64 % 8), codes / 1024};
        const std::string first = outcomeOf(codes / 8 % 8);
        if (!first.empty() && codes / 512 % 2 == 0) {
            ++figures.firstPass.boards;
            figures.firstPass.passed += first == "PASS";
        }
        if (!entry.latestVerdict.empty()) {
            ++figures.final.boards;
            figures.final.passed += entry.latestVerdict == "PASS";
        }
        ++figures.boards;
        return eachBoard(entry);
    });
    if (!readBoards) return db.error();
    // Read only: nothing to keep; the snapshot ends.
    db.rollback();
    return std::nullopt;
}

}  // namespace line
