// The schema's statements per dialect, its migrations, and bringing a database up to date.
#include "Schema.h"

#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "RunRecord.h"
#include "Text.h"

namespace linedb {

namespace {

// The indexes the report reads by: a period by its start (the outcome counts, the days, the
// boards of the period), each board's runs in order (the first verdict of a board and its
// latest: found per board, not by numbering the whole history), and the runs of one outcome
// (the RUNNING rows, the latest FAIL runs). outcome is in the board's index so that looking
// for a board's earlier verdict reads the index alone.
struct Index {
    const wchar_t* name;
    const wchar_t* columns;
    bool leadsWithLongText;  // its first column is of the dialect's longText
};
constexpr Index kIndexes[] = {
    {L"burnin_run_started", L"started_at", false},
    {L"burnin_run_board", L"board_id, started_at, run_id, outcome", true},
    {L"burnin_run_outcome", L"outcome, started_at", false},
};

std::vector<std::wstring> indexStatements(const Dialect& d) {
    std::vector<std::wstring> statements;
    for (const Index& index : kIndexes) {
        if (index.leadsWithLongText && !d.longTextIndexed) continue;
        statements.push_back(L"CREATE INDEX " + std::wstring(index.name) + L" ON burnin_run (" + index.columns + L")");
    }
    return statements;
}

std::wstring versionTable() { return L"CREATE TABLE kit_schema (version INTEGER NOT NULL PRIMARY KEY)"; }

std::wstring versionRow(int version) { return L"INSERT INTO kit_schema (version) VALUES (" + std::to_wstring(version) + L")"; }

// The board's labels (RunRecord.h), columns added after the first ones: at the table's end
// whether it was made with them or upgraded to them.
std::wstring labelColumns(const Dialect& d) {
    std::wstring columns;
    for (const BoardLabel& label : kBoardLabels) columns += L", " + wide(label.name) + L" " + d.longText;
    return columns;
}

// Each board's first run that ended PASS, FAIL or ABORTED, and its first verdict (PASS or FAIL),
// as the end of each run keeps them (RunStore): a period's first-pass yield and burn-in
// population read the boards whose first lies in the period by these indexes, rather than
// looking up every board of the period in its history.
std::vector<std::wstring> boardStatements(const Dialect& d) {
    const std::wstring text = d.text, time = d.time;
    return {
        L"CREATE TABLE burnin_board (board_id " + std::wstring(d.keyText) + L" NOT NULL PRIMARY KEY, first_at " + time +
            L", first_run " + text + L", verdict_at " + time + L", verdict_run " + text + L")",
        L"CREATE INDEX burnin_board_first ON burnin_board (first_at)",
        L"CREATE INDEX burnin_board_verdict ON burnin_board (verdict_at)",
    };
}

constexpr const wchar_t* kBoardColumns = L"board_id, first_at, first_run, verdict_at, verdict_run";
// The runs a board's row counts: its first of these, and its first verdict (PASS or FAIL).
constexpr const wchar_t* kCounted = L"('PASS', 'FAIL', 'ABORTED')";

// Of each board among the counted runs of `runs` (a FROM item, aliased r) that `where` keeps,
// its row's columns (kBoardColumns, by their names): one pass in two sorts, each board's counted
// runs numbered in order, and apart from them its verdicts (an ABORTED run is 0 among them), then
// the first of each kept. A join of two numbered sets took SQLite minutes a million runs.
std::wstring firstsOf(const Dialect& d, const std::wstring& runs, const std::wstring& where) {
    const std::wstring order = L" ORDER BY started_at, run_id" + std::wstring(d.byteOrder) + L")";
    return L"SELECT board_id, MIN(CASE WHEN nth = 1 THEN started_at END) AS first_at, MIN(CASE WHEN nth = 1 THEN run_id END) AS first_run,"
           L" MIN(CASE WHEN verdict = 1 AND nth_verdict = 1 THEN started_at END) AS verdict_at,"
           L" MIN(CASE WHEN verdict = 1 AND nth_verdict = 1 THEN run_id END) AS verdict_run"
           L" FROM (SELECT board_id, started_at, run_id, verdict, ROW_NUMBER() OVER (PARTITION BY board_id" + order +
           L" AS nth, ROW_NUMBER() OVER (PARTITION BY board_id, verdict" + order +
           L" AS nth_verdict FROM (SELECT board_id, started_at, run_id, CASE WHEN outcome = 'ABORTED' THEN 0 ELSE 1 END AS verdict"
           L" FROM " + runs + L" r WHERE outcome IN " + kCounted + where + L") counted) numbered"
           L" WHERE nth = 1 OR nth_verdict = 1 GROUP BY board_id";
}

// Of each board without a row, its first run and first verdict from the runs there: how a
// database of an older version gets its rows, in one pass over them all.
std::wstring boardRowsFromRuns(const Dialect& d) {
    return L"INSERT INTO burnin_board (" + std::wstring(kBoardColumns) + L") " +
           firstsOf(d, L"burnin_run", L" AND NOT EXISTS (SELECT 1 FROM burnin_board b WHERE b.board_id = r.board_id)");
}

// Where the given (at, run) is earlier than the row's: a run written late that started before
// the board's first known one, or the first verdict of a board whose row has none yet.
std::wstring earlier(const Dialect& d, const std::wstring& given, const std::wstring& at, const std::wstring& run) {
    const std::wstring there = L"burnin_board.";
    return L"(" + given + at + L" IS NOT NULL AND (" + there + at + L" IS NULL OR " + given + at + L" < " + there + at + L" OR (" +
           given + at + L" = " + there + at + L" AND " + given + run + d.byteOrder + L" < " + there + run + L")))";
}

// The rows a trigger's statement changed, as a FROM item: a row trigger's one row, else the
// statement's table of them.
std::wstring changedRows(const Dialect& d, const wchar_t* rows) {
    if (!d.rowTriggers) return rows;
    std::wstring select;
    for (const wchar_t* column : {L"board_id", L"run_id", L"started_at", L"outcome"}) {
        select += std::wstring(select.empty() ? L"(SELECT " : L", ") + rows + L"." + column + L" AS " + column;
    }
    return select + L")";
}

// Each board's row the earlier of its own and the firsts of `rows`' counted runs; a board
// without one gets one.
std::wstring keepEarliest(const Dialect& d, const wchar_t* rows) {
    const std::wstring given = d.boardUpsert ? L"excluded." : L"s.";
    std::wstring set;
    for (const auto& [at, run] : {std::pair{L"first_at", L"first_run"}, std::pair{L"verdict_at", L"verdict_run"}}) {
        const std::wstring when = earlier(d, given, at, run);
        for (const wchar_t* column : {at, run}) {
            set += std::wstring(set.empty() ? L"" : L", ") + column + L" = CASE WHEN " + when + L" THEN " + given + column +
                   L" ELSE burnin_board." + column + L" END";
        }
    }
    const std::wstring firsts = firstsOf(d, changedRows(d, rows), L"");
    if (!d.boardUpsert) {
        return L"MERGE INTO burnin_board USING (" + firsts + L") s ON (burnin_board.board_id = s.board_id) WHEN MATCHED THEN UPDATE SET " +
               set + L" WHEN NOT MATCHED THEN INSERT (" + kBoardColumns +
               L") VALUES (s.board_id, s.first_at, s.first_run, s.verdict_at, s.verdict_run);";
    }
    // SQLite reads the ON of ON CONFLICT after a bare FROM as a join's, hence the WHERE.
    return L"INSERT INTO burnin_board (" + std::wstring(kBoardColumns) + L") SELECT " + kBoardColumns + L" FROM (" + firsts +
           L") firsts WHERE 1 = 1" + d.boardUpsert + set + L";";
}

// The rows of the boards whose first run or first verdict is among `rows`, removed, then made
// again from the runs left: none where none is left. Each board's firsts are looked up by its
// own runs' index, whatever the number of rows: a plan that joined the changed rows to every
// counted run read the whole table at each heartbeat, and so did an EXISTS of the boards' rows;
// the rows to remove are a join of the changed rows to their boards' by board_id, which takes
// one index lookup a row or one hash of them all (an IN of the changed run ids, past work_mem,
// was a scan of them for each board: a retention's deletion took quadratic time). A row trigger
// names its board as a value.
std::wstring forgetRemoved(const Dialect& d, const wchar_t* rows) {
    const std::wstring changed = changedRows(d, rows), name = rows;
    const std::wstring forget = d.rowTriggers ? L"DELETE FROM burnin_board WHERE board_id = " + name + L".board_id AND " + name +
                                                    L".run_id IN (first_run, verdict_run)"
                                              : L"DELETE FROM burnin_board WHERE board_id IN (SELECT b.board_id FROM " + changed +
                                                    L" s JOIN burnin_board b ON b.board_id = s.board_id AND s.run_id IN (b.first_run, "
                                                    L"b.verdict_run) WHERE s.outcome IN " + kCounted + L")";
    const auto earliest = [&](const wchar_t* column, const wchar_t* outcomes, const std::wstring& more) {
        return L"(SELECT MIN(" + std::wstring(column) + L") FROM burnin_run r WHERE r.board_id = g.board_id AND r.outcome IN " +
               outcomes + more + L")";
    };
    const std::wstring byteRun = L"run_id" + std::wstring(d.byteOrder), verdicts = L"('PASS', 'FAIL')";
    const std::wstring remake =
        L"INSERT INTO burnin_board (" + std::wstring(kBoardColumns) + L") SELECT board_id, first_at, " +
        earliest(byteRun.c_str(), kCounted, L" AND r.started_at = g.first_at") + L", verdict_at, " +
        earliest(byteRun.c_str(), verdicts.c_str(), L" AND r.started_at = g.verdict_at") + L" FROM (SELECT g.board_id, " +
        earliest(L"started_at", kCounted, L"") + L" AS first_at, " + earliest(L"started_at", verdicts.c_str(), L"") +
        L" AS verdict_at FROM (SELECT DISTINCT s.board_id FROM " + changed + L" s WHERE s.outcome IN " + kCounted +
        L" AND NOT EXISTS (SELECT 1 FROM burnin_board b WHERE b.board_id = s.board_id)) g) g WHERE first_at IS NOT NULL";
    return forget + L"; " + remake + L";";
}

std::wstring filled(std::wstring pattern, std::initializer_list<std::pair<std::wstring_view, std::wstring>> values) {
    for (const auto& [name, value] : values) {
        for (std::size_t at; (at = pattern.find(name)) != std::wstring::npos;) pattern.replace(at, name.size(), value);
    }
    return pattern;
}

// The database keeps burnin_board itself, whatever writes burnin_run (a station, a line's own
// tool, an administrator's SQL): a run added may be a board's first, and a run changed or
// removed may have been one, its board's row then made again from the runs there.
std::vector<std::wstring> triggerStatements(const Dialect& d) {
    const wchar_t *added = d.addedRows, *removed = d.removedRows;
    const std::wstring newTable = L"NEW TABLE AS " + std::wstring(d.addedRows), oldTable = L"OLD TABLE AS " + std::wstring(d.removedRows);
    struct Trigger {
        const wchar_t* name;
        std::wstring event, rows, body;
    };
    const Trigger triggers[] = {
        {L"burnin_run_inserted", L"INSERT", newTable, keepEarliest(d, added)},
        {L"burnin_run_updated", d.updateEvent, oldTable + L" " + newTable, forgetRemoved(d, removed) + L" " + keepEarliest(d, added)},
        {L"burnin_run_deleted", L"DELETE", oldTable, forgetRemoved(d, removed)},
    };
    std::vector<std::wstring> statements;
    for (const Trigger& t : triggers) {
        if (d.triggerFunction) {
            statements.push_back(filled(d.triggerFunction, {{L"{name}", t.name}, {L"{body}", t.body}}));
            if (d.triggerFunctionPath) statements.push_back(filled(d.triggerFunctionPath, {{L"{name}", t.name}}));
        }
        statements.push_back(filled(d.trigger, {{L"{name}", t.name}, {L"{event}", t.event}, {L"{rows}", t.rows}, {L"{body}", t.body}}));
    }
    return statements;
}

// The planned length of a run, the station's --cycles or --minutes: null where the run had none
// of that kind, or where an older kit wrote it.
std::vector<std::wstring> plannedColumns() { return {L"planned_cycles INTEGER", L"planned_minutes INTEGER"}; }

std::vector<std::wstring> tableStatements(const Dialect& d) {
    const std::wstring text = d.text, longText = d.longText, time = d.time;
    return {
        L"CREATE TABLE burnin_run (run_id " + text + L" NOT NULL PRIMARY KEY, board_id " + longText + L" NOT NULL, station " +
            longText + L" NOT NULL, kit_version " + text + L" NOT NULL, started_at " + time + L" NOT NULL, heartbeat_at " + time +
            L" NOT NULL, ended_at " + time + L", outcome " + text + L" NOT NULL, cycles_passed INTEGER NOT NULL, failing_input " +
            text + L", failing_cycle INTEGER, failing_phase " + text + L", failing_byte INTEGER, reason " + longText +
            L", last_screen " + longText + labelColumns(d) + L", " + plannedColumns()[0] + L", " + plannedColumns()[1] + L")",
        // "output" is a keyword of SQL Server: quoted, as standard SQL quotes a name.
        L"CREATE TABLE burnin_pair (run_id " + text + L" NOT NULL REFERENCES burnin_run (run_id), \"output\" " + text +
            L" NOT NULL, \"input\" " + text + L" NOT NULL, result " + text + L" NOT NULL, PRIMARY KEY (run_id, \"output\"))",
    };
}

// Each version's migration from the one before it: migration[i] makes version i + 2 of i + 1.
using Migration = std::vector<std::wstring> (*)(const Dialect&);
constexpr Migration kMigrations[] = {
    [](const Dialect& d) {
        std::vector<std::wstring> statements = indexStatements(d);
        statements.push_back(versionTable());
        statements.push_back(versionRow(2));
        return statements;
    },
    [](const Dialect& d) {
        std::vector<std::wstring> statements;
        for (const BoardLabel& label : kBoardLabels) {
            statements.push_back(L"ALTER TABLE burnin_run " + std::wstring(d.addColumn) + L" " + wide(label.name) + L" " + d.longText);
        }
        for (std::wstring& statement : boardStatements(d)) statements.push_back(std::move(statement));
        statements.push_back(boardRowsFromRuns(d));
        statements.push_back(L"UPDATE kit_schema SET version = 3");
        return statements;
    },
    [](const Dialect& d) {
        std::vector<std::wstring> statements;
        for (const std::wstring& column : plannedColumns()) {
            statements.push_back(L"ALTER TABLE burnin_run " + std::wstring(d.addColumn) + L" " + column);
        }
        for (std::wstring& statement : triggerStatements(d)) statements.push_back(std::move(statement));
        // Made again from the runs: a tool's runs written under 3 left its boards without a row,
        // or with a row that a run it wrote earlier than the kit's should have changed.
        statements.push_back(L"DELETE FROM burnin_board");
        statements.push_back(boardRowsFromRuns(d));
        statements.push_back(L"UPDATE kit_schema SET version = 4");
        return statements;
    },
};
static_assert(std::size(kMigrations) == kSchemaVersion - 1, "a migration for each version after the first");

void failWith(OpenFailure& failure, const Error& error) {
    failure.kind = OpenFailure::Kind::NoAnswer;
    failure.error = error;
    failure.text = error.line();
}

// Why a kit leaves a newer schema alone, after the database's name.
std::string newerWords(int version) {
    return "the database's schema is version " + std::to_string(version) + ", newer than this kit's " + std::to_string(kSchemaVersion) +
           ": a newer kit made it, and this one writes nothing to it";
}

}  // namespace

std::vector<std::wstring> schemaStatements(const Dialect& dialect) {
    std::vector<std::wstring> statements = tableStatements(dialect);
    for (std::wstring& index : indexStatements(dialect)) statements.push_back(std::move(index));
    for (std::wstring& board : boardStatements(dialect)) statements.push_back(std::move(board));
    for (std::wstring& trigger : triggerStatements(dialect)) statements.push_back(std::move(trigger));
    statements.push_back(versionTable());
    statements.push_back(versionRow(kSchemaVersion));
    return statements;
}

std::vector<std::wstring> migrationStatements(const Dialect& dialect, int from) {
    std::vector<std::wstring> statements;
    for (int version = from; version >= 1 && version < kSchemaVersion; ++version) {
        for (std::wstring& statement : kMigrations[version - 1](dialect)) statements.push_back(std::move(statement));
    }
    // Each migration sets its own version; only the last one's is the end state.
    return statements;
}

std::string schemaScript(const Dialect& dialect, std::optional<int> from) {
    std::string out = "-- KOVRA-5120 GPIO Kit: the line database's schema, version " + std::to_string(kSchemaVersion) + ", for " +
                      utf8(dialect.name) +
                      (from ? ", from version " + std::to_string(*from) : std::string(", on a database without its tables")) + "\n";
    out += utf8(dialect.begin) + ";\n";
    for (const std::wstring& statement : from ? migrationStatements(dialect, *from) : schemaStatements(dialect)) {
        out += utf8(statement) + ";\n";
    }
    return out + "COMMIT;\n";
}

std::optional<int> schemaVersion(Connection& db) {
    const std::optional<bool> versioned = db.tableExists(L"kit_schema");
    if (!versioned) return std::nullopt;
    std::optional<int> version;
    if (*versioned) {
        const std::optional<std::vector<Row>> rows = db.query(L"SELECT MAX(version) FROM kit_schema");
        if (rows && rows->size() == 1 && !rows->front().empty() && rows->front()[0]) {
            version = std::atoi(rows->front()[0]->c_str());
        } else if (rows) {
            db.noteFailure("kit_schema holds no version");
        }
    } else if (const std::optional<bool> tables = db.tableExists(L"burnin_run")) {
        version = *tables ? 1 : 0;
    }
    db.rollback();  // the catalog's and the table's reads end their transaction too
    return version;
}

std::optional<std::string> newerSchema(const Connection& db, int version) {
    if (version <= kSchemaVersion) return std::nullopt;
    return db.name().line() + ": " + newerWords(version);
}

bool bringUpToDate(Connection& db, OpenFailure& failure, SQLULEN seconds) {
    const SQLULEN bound = db.querySeconds();
    db.setQuerySeconds(seconds);
    const auto done = [&](bool ok) {
        db.setQuerySeconds(bound);
        return ok;
    };
    // Another station may make or upgrade the schema at the same moment: its transaction then
    // wins and ours fails (a table there already, a key of the catalog's). Read again: the
    // schema is then up to date. A failure that leaves the version as it was is the answer.
    std::optional<int> tried;
    for (;;) {
        const std::optional<int> version = schemaVersion(db);
        if (!version) {
            failWith(failure, db.lastError());
            return done(false);
        }
        if (*version == kSchemaVersion) return done(true);
        if (const std::optional<std::string> newer = newerSchema(db, *version)) {
            failWith(failure, Error{db.name().line(), "", "", 0, newerWords(*version)});
            return done(false);
        }
        if (tried == version) break;
        tried = version;
        bool written = true;
        for (const std::wstring& statement : *version == 0 ? schemaStatements(db.dialect()) : migrationStatements(db.dialect(), *version)) {
            if (!(written = db.execute(statement).has_value())) break;
        }
        if (written && db.commit()) return done(true);
        const Error error = db.lastError();
        const Fault fault = db.fault();
        db.rollback();
        if (*version > 0 && fault == Fault::RefusesAll) {
            Error told = error;
            told.hint = "the database's schema is version " + std::to_string(*version) + ", older than this kit's " +
                        std::to_string(kSchemaVersion) + ", and this login may not bring it up to date: KOVRA5120_GPIO_Line.exe schema --dbms " +
                        utf8(db.dialect().name) + " --from " + std::to_string(*version) + " prints the SQL that does";
            failWith(failure, told);
        } else {
            failWith(failure, error);
        }
        if (fault == Fault::NoAnswer) return done(false);  // no race to read again after: it did not answer
    }
    return done(false);
}

}  // namespace linedb
