// The report's figures read from the line's database, each by a grouped query.
#include "Queries.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <thread>

#include "Beside.h"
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

std::size_t outcomeIndex(std::string_view outcome) {
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        if (outcome == kOutcomes[i]) return i;
    }
    return kOutcomes.size();
}

// Every RUNNING row's heartbeat against the bound past which it is lost, by the database's clock.
Value lostBound() { return Value::of(static_cast<long long>(kLostSeconds)); }

}  // namespace

std::string isoText(const std::optional<std::string>& cell) {
    if (!cell || cell->size() < 19) return text(cell);
    std::string out = cell->substr(0, 19);
    out[10] = 'T';
    return out + "Z";
}

namespace {

// The boards of the selection, each once, by board id (its characters' codes), with what the
// board table and the final yield need of it: one pass over the period's runs in one sort by
// board, start and run_id, which numbers each board's runs. Of each board, its latest run and
// its latest verdict in the period (ERROR and ABORTED say nothing of a board, RUNNING nothing
// yet). An outcome travels as its place in kOutcomes plus one (0: none), the low digit, base 8,
// of a number that orders the board's runs, so that MAX finds the latest without another window
// or sort; the two and the board's runs (times 64) come back as one number, and the latest
// start as text: through psqlODBC under Wine each cell fetched costs about a microsecond, and a
// time's conversion three more (a year's boards are millions). The grouping's order is the
// output's, so nothing is sorted again.
// With `half`, of the boards of one half (the dialect's halfOfBoards, bound as the last value).
std::wstring boardsQuery(const linedb::Dialect& dialect, const Filter& filter, bool half) {
    std::wstring code = L"CASE outcome";
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        code += L" WHEN '" + wide(kOutcomes[i]) + L"' THEN " + std::to_wstring(i + 1);
    }
    code += L" ELSE 0 END";
    return L"SELECT board_id, CAST(MAX(started_at) AS " + std::wstring(dialect.text) +
           L"), 64 * COUNT(*) + MAX(nth * 8 + code) % 8 + 8 * (MAX(CASE WHEN code IN (1, 2) THEN nth * 8 + code ELSE 0 END) % 8)"
           L" FROM (SELECT board_id, started_at, code, ROW_NUMBER() OVER (PARTITION BY board_id ORDER BY started_at, run_id) AS nth"
           L" FROM (SELECT board_id" + dialect.byteOrder + L" AS board_id, started_at, run_id" + dialect.byteOrder + L" AS run_id, " +
           code + L" AS code FROM burnin_run WHERE 1 = 1" + filter.where + (half ? L" AND (" + std::wstring(dialect.halfOfBoards) + L") = ?" : L"") +
           L") coded) numbered GROUP BY board_id ORDER BY board_id";
}

// An outcome's name from its code in boardsQuery; empty for none.
std::string outcomeOf(std::int64_t code) { return code >= 1 && code <= std::int64_t(kOutcomes.size()) ? kOutcomes[code - 1] : ""; }

// A board from a row of boardsQuery.
Board boardOf(const Row& row) {
    const std::int64_t codes = number(row[2]);
    return {text(row[0]), outcomeOf(codes % 8), isoText(row[1]), outcomeOf(codes / 8 % 8), codes / 64};
}

// The first-pass yield: of the boards whose first verdict of all time (burnin_board keeps it
// per board) lies in the period, those whose first verdict passed. The labels select that run
// itself, as they select the burn-in's first runs.
std::optional<linedb::Error> readFirstPass(linedb::Connection& db, const Selection& selection, Figures& figures) {
    const Filter runs = periodFilter(selection), firsts = boardRowFilter(selection, L"verdict_at");
    // Those figures read the boards' rows: a board of the period without one (a tool's runs
    // under schema version 3, which kept no rows) would be left out of them unsaid.
    const std::optional<std::vector<Row>> missing = db.query(
        L"SELECT COUNT(DISTINCT board_id) FROM burnin_run r WHERE outcome IN ('PASS', 'FAIL', 'ABORTED')" + runs.where +
            L" AND NOT EXISTS (SELECT 1 FROM burnin_board b WHERE b.board_id = r.board_id)",
        runs.values);
    if (!missing) return db.lastError();
    figures.boardsWithoutRow = missing->empty() ? 0 : number(missing->front()[0]);
    Yield& firstPass = figures.firstPass;
    // IN, not a join: SQLite, without ANALYZE's counts, would take the period's runs first and
    // read the period's board rows again for each of them.
    const std::optional<std::vector<Row>> rows = db.query(
        L"SELECT outcome, COUNT(*) FROM burnin_run WHERE outcome IN ('PASS', 'FAIL')" + runs.where +
            L" AND run_id IN (SELECT verdict_run FROM burnin_board WHERE 1 = 1" + firsts.where + L") GROUP BY outcome",
        joined(runs.values, firsts.values));
    if (!rows) return db.lastError();
    firstPass = {};
    for (const Row& row : *rows) {
        firstPass.boards += number(row[1]);
        if (row[0] == "PASS") firstPass.passed += number(row[1]);
    }
    return std::nullopt;
}

// The line's figures of the period but the boards, the first-pass yield and the burn-in: its runs
// by day and outcome, its failing inputs, its latest failures, the rows running now and lost,
// each of a grouped query whose rows are few.
std::optional<linedb::Error> readLine(linedb::Connection& db, const Selection& selection, Figures& figures) {
    const linedb::Dialect& dialect = db.dialect();
    const Filter filter = periodFilter(selection);
    // The outcomes are the days' sums, and the failing inputs those of the FAIL runs' groups: one
    // read of the period's runs gives all three. Grouped by the day's key, each group then named
    // by its text: the key is named started_at, so that the dialect's day, written of started_at,
    // names it.
    const std::wstring input = L"CASE WHEN outcome = 'FAIL' THEN failing_input END", phase = L"CASE WHEN outcome = 'FAIL' THEN failing_phase END";
    struct InputCount {
        std::int64_t low = 0, high = 0, all = 0;
    };
    std::map<std::string, InputCount> inputs;
    const bool readDays = db.forEachRow(
        L"SELECT " + std::wstring(dialect.day) + L" AS day, outcome, input, phase, runs FROM (SELECT " + dialect.dayKey +
            L" AS started_at, outcome, " + input + L" AS input, " + phase + L" AS phase, COUNT(*) AS runs FROM burnin_run WHERE 1 = 1" +
            filter.where + L" GROUP BY " + dialect.dayKey + L", outcome, " + input + L", " + phase + L") days ORDER BY day",
        filter.values, [&](const Row& row) {
            const std::string name = text(row[0]);
            const std::int64_t count = number(row[4]);
            if (figures.days.empty() || figures.days.back().day != name) figures.days.push_back({name, 0, {}});
            Day& day = figures.days.back();
            day.runs += count;
            figures.runs += count;
            if (const std::size_t i = outcomeIndex(text(row[1])); i < kOutcomes.size()) {
                day.outcomes[i] += count;
                figures.outcomes[i] += count;
            }
            if (row[1] == "FAIL") {
                InputCount& at = inputs[text(row[2])];
                at.all += count;
                if (row[3] == "low") at.low += count;
                if (row[3] == "high") at.high += count;
            }
            return true;
        });
    if (!readDays) return db.lastError();
    for (const auto& [name, at] : inputs) figures.failuresByInput.push_back({name, at.low, at.high});
    // Most failures first; by input among equals (the map's order, kept by a stable sort).
    std::stable_sort(figures.failuresByInput.begin(), figures.failuresByInput.end(), [&](const InputFailures& a, const InputFailures& b) {
        return inputs[a.input].all > inputs[b.input].all;
    });

    const std::optional<std::vector<Row>> failures = db.query(
        L"SELECT board_id, station, started_at, failing_input, failing_phase, failing_cycle, failing_byte, last_screen"
        L" FROM (SELECT board_id, station, started_at, failing_input, failing_phase, failing_cycle, failing_byte, last_screen,"
        L" ROW_NUMBER() OVER (ORDER BY started_at DESC, run_id DESC) AS nth FROM burnin_run WHERE outcome = 'FAIL'" +
            filter.where + L") latest WHERE nth <= " + std::to_wstring(kLatestFailures) + L" ORDER BY nth",
        filter.values);
    if (!failures) return db.lastError();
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
    if (!readRunning) return db.lastError();
    const bool readLost = db.forEachRow(
        L"SELECT board_id, station, started_at, cycles_passed, " + age + L" FROM burnin_run WHERE outcome = 'RUNNING' AND " + age +
            L" > ?" + filter.where + L" ORDER BY started_at DESC, run_id DESC",
        joined({lostBound()}, filter.values), [&](const Row& row) {
            figures.lost.push_back({text(row[0]), text(row[1]), isoText(row[2]), number(row[3]), number(row[4])});
            return true;
        });
    if (!readLost) return db.lastError();
    return std::nullopt;
}

// Begins the report's snapshot on a connection: of `shared`'s moment where given.
std::optional<linedb::Error> beginReading(linedb::Connection& db, std::wstring_view shared = {}) {
    if (!db.beginSnapshot(shared)) return db.lastError();
    if (db.dialect().reportSession && !db.execute(db.dialect().reportSession)) return db.lastError();
    return std::nullopt;
}

// The report's other connections, opened at once: without a cursor for each part of the figures
// beside the boards, with one for the boards' other half. Nothing unless every one opened.
std::optional<std::vector<linedb::Connection>> openOthers(const OpenAnother& another, std::size_t parts) {
    std::vector<std::optional<linedb::Connection>> opened(parts + 1);
    std::vector<std::thread> opening;
    for (std::size_t i = 0; i < opened.size(); ++i) {
        opening.emplace_back([&, i] {
            std::string why;
            opened[i] = another(i == parts, why);
        });
    }
    for (std::thread& each : opening) each.join();
    if (std::any_of(opened.begin(), opened.end(), [](const std::optional<linedb::Connection>& each) { return !each; })) return std::nullopt;
    std::vector<linedb::Connection> others;
    for (std::size_t i = 0; i < opened.size(); ++i) others.push_back(std::move(*opened[i]));
    return others;
}

}  // namespace

std::optional<linedb::Error> missingTables(linedb::Connection& db) {
    for (const wchar_t* table : {L"burnin_run", L"burnin_pair"}) {
        const std::optional<bool> there = db.tableExists(table);
        if (!there) return db.lastError();
        if (!*there) {
            return linedb::Error{db.name().line(), "no table " + utf8(table) +
                                                       ": not a database of the kit's (a station or an upload makes its tables, or an "
                                                       "administrator with the SQL of KOVRA5120_GPIO_Line.exe schema)"};
        }
    }
    return std::nullopt;
}

std::optional<linedb::Error> readFigures(linedb::Connection& db, const Selection& selection, Figures& figures, const OpenAnother& another,
                                       const std::function<bool(const Board&)>& eachBoard) {
    // Every figure from one moment of the database: stations write while it reads, and the
    // runs, their outcomes, days and boards must agree within one report.
    if (const std::optional<linedb::Error> failed = beginReading(db)) return failed;
    figures.period = selection.period;
    figures.boardId = selection.boardId ? utf8(*selection.boardId) : "";
    for (const BoardLabel& label : kBoardLabels) {
        if (const std::optional<std::wstring>& value = selection.labels.*label.value) {
            figures.labels.push_back(utf8(label.argument).substr(2) + " " + utf8(*value));
        }
    }
    figures.groupBy = utf8(selection.groupBy->name);

    // The boards' pass is the report's longest statement, and its rows the most to fetch; the
    // other figures' statements are short and several, and each reads the period again. Where
    // the DBMS can share a snapshot, the boards are read in two halves at once, each on a thread
    // and a connection of its own (this one and another), merged here by board id, while the
    // other figures are read meanwhile in two parts of about the same time, each on a connection
    // of its own without a cursor (the DBMS may then spread a statement over its cores). Else
    // all of it in turn on this one connection. Each part fills its own members of `figures`,
    // which this thread reads only once it has joined them, and the burn-in's counts.
    BurnInCounts counts;
    const Beside::Read parts[] = {
        [&](linedb::Connection& other) {
            const std::optional<linedb::Error> failed = readLine(other, selection, figures);
            return failed ? failed : readFirstPass(other, selection, figures);
        },
        [&](linedb::Connection& other) {
            const std::optional<linedb::Error> failed = readFirstRuns(other, selection, counts);
            return failed ? failed : readPlaces(other, selection, counts);
        },
    };
    const Filter filter = periodFilter(selection);
    BoardStream halves[2];
    const auto readHalf = [&](int half) {
        return [&, half](linedb::Connection& reader) -> std::optional<linedb::Error> {
            BoardQueue& queue = halves[half].queue;
            std::vector<Board> batch;
            bool wanted = true;
            const bool read = reader.forEachRow(boardsQuery(reader.dialect(), filter, true), joined(filter.values, {Value::of(half)}),
                                                [&](const Row& row) {
                                                    batch.push_back(boardOf(row));
                                                    if (batch.size() < BoardQueue::kBatch) return true;
                                                    wanted = queue.push(std::move(batch));
                                                    batch.clear();
                                                    return wanted;
                                                });
            // Boards no longer wanted are no failure of this half's: the merge says why it stopped.
            if (!read) return wanted ? std::optional(reader.lastError()) : std::nullopt;
            if (!batch.empty()) queue.push(std::move(batch));
            return std::nullopt;
        };
    };
    // The connections outlive the threads that read on them.
    std::optional<std::vector<linedb::Connection>> others;
    std::vector<std::unique_ptr<Beside>> beside, boards;
    // A snapshot that cannot be shared (a connection string that keeps psqlODBC's savepoints, a
    // role without the function), or other connections that cannot be opened (a role's
    // connection limit), leave the report on this one connection; a failed export may have
    // ended the transaction, so the snapshot begins again. One board's runs are few: its report
    // is over on one connection before others would have connected.
    const bool spread = another && !selection.boardId;
    const std::optional<std::wstring> shared = spread ? db.exportSnapshot() : std::nullopt;
    if (shared) others = openOthers(another, std::size(parts));
    if (others) {
        // Each other connection first begins the report's snapshot by its name.
        const auto inShared = [&](Beside::Read read) -> Beside::Read {
            return [name = *shared, read = std::move(read)](linedb::Connection& other) {
                const std::optional<linedb::Error> failed = beginReading(other, name);
                return failed ? failed : read(other);
            };
        };
        for (std::size_t i = 0; i < std::size(parts); ++i) beside.push_back(std::make_unique<Beside>((*others)[i], inShared(parts[i])));
        boards.push_back(std::make_unique<Beside>(db, readHalf(0), [&] { halves[0].queue.finish(); }));
        boards.push_back(std::make_unique<Beside>(others->back(), inShared(readHalf(1)), [&] { halves[1].queue.finish(); }));
    } else {
        if (db.dialect().exportSnapshot && spread) {
            if (const std::optional<linedb::Error> failed = beginReading(db)) return failed;
        }
        for (const Beside::Read& part : parts) {
            if (const std::optional<linedb::Error> failed = part(db)) return failed;
        }
    }
    // Joined before the first board is handed on, so that every other figure is known by then,
    // and before this snapshot ends, which the others' began from.
    std::optional<linedb::Error> besideFailure;
    bool taken = false;
    const auto takeBeside = [&] {
        if (taken) return !besideFailure;
        taken = true;
        for (const std::unique_ptr<Beside>& part : beside) {
            if (const std::optional<linedb::Error>& failed = part->join(); failed && !besideFailure) besideFailure = failed;
        }
        if (!besideFailure) {
            if (const std::optional<std::string> wrong = burnInCountsError(counts)) {
                besideFailure = linedb::Error{db.name().line(), "the burn-in's counts are not a line's: " + *wrong};
            }
        }
        if (besideFailure) return false;
        figures.burnIn = burnInFigures(counts);
        return true;
    };
    const auto handOn = [&](const Board& board) {
        if (!takeBeside()) return false;
        if (!board.latestVerdict.empty()) {
            ++figures.final.boards;
            figures.final.passed += board.latestVerdict == "PASS";
        }
        ++figures.boards;
        return eachBoard(board);
    };

    std::optional<linedb::Error> boardsFailure, ownFailure;
    if (others) {
        if (!mergeHalves(halves, handOn)) boardsFailure = linedb::Error{"", "stopped by its reader"};
        ownFailure = boards.front()->join();
        for (const std::unique_ptr<Beside>& half : boards) {
            if (const std::optional<linedb::Error>& failed = half->join(); failed && !boardsFailure) boardsFailure = failed;
        }
    } else if (!db.forEachRow(boardsQuery(db.dialect(), filter, false), filter.values, [&](const Row& row) { return handOn(boardOf(row)); })) {
        boardsFailure = db.lastError();
    }
    // The failure of the snapshot's own connection first: its transaction ends with it, and a
    // connection that had not yet begun from its snapshot then fails for that alone ("invalid
    // snapshot identifier"), which says nothing of why.
    if (ownFailure) return *ownFailure;
    if (!takeBeside()) return *besideFailure;
    if (boardsFailure) return *boardsFailure;
    // Read only: nothing to keep; the snapshot ends.
    db.rollback();
    return std::nullopt;
}

}  // namespace line
