// The schema and the run rows: every statement with bound parameters, the end in one transaction.
#include "RunStore.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "PinLabel.h"
#include "Schema.h"

namespace linedb {

namespace {

constexpr const wchar_t* kRunning = L"RUNNING";

// The run's row as the final write gives it, in the order of kRunColumns. Its heartbeat_at is
// the database's own time, set in the statement: the one clock all stations are read against.
constexpr const wchar_t* kRunColumns =
    L"board_id, station, kit_version, started_at, ended_at, outcome, cycles_passed, failing_input, "
    L"failing_cycle, failing_phase, failing_byte, reason, last_screen, part_number, revision, lot, fixture, planned_cycles, planned_minutes";
static_assert(std::size(kBoardLabels) == 4, "the labels' columns, in the order of kBoardLabels");

Value labelValue(const RunRecord& run, const BoardLabel& label) {
    const std::optional<std::wstring>& value = run.labels.*label.value;
    return value ? Value::of(std::wstring_view(*value)) : Value::nullOf(Value::Kind::Text);
}

// planned_cycles and planned_minutes, in that order.
void pushPlanned(const RunRecord& run, std::vector<Value>& values) {
    for (const std::optional<int>& planned : {run.plannedCycles, run.plannedMinutes}) {
        values.push_back(planned ? Value::of(*planned) : Value::nullOf(Value::Kind::Integer));
    }
}

std::vector<Value> finalValues(const RunRecord& run) {
    const bool failed = run.failure.has_value();
    const bool hasReason = run.outcome == Outcome::Error || run.outcome == Outcome::Aborted;
    std::vector<Value> values = {
        Value::of(std::wstring_view(run.boardId)),
        Value::of(std::wstring_view(run.station)),
        Value::of(run.kitVersion),
        Value::of(run.start),
        Value::of(run.end),
        Value::of(std::string(outcomeName(run.outcome))),
        Value::of(run.cyclesPassed),
        failed ? Value::of(pinLabel(GPI, std::uint8_t(run.failure->input))) : Value::nullOf(Value::Kind::Text),
        failed ? Value::of(run.failure->cycle) : Value::nullOf(Value::Kind::Integer),
        failed ? Value::of(std::string(phaseName(run.failure->phase))) : Value::nullOf(Value::Kind::Text),
        failed ? Value::of(run.failure->byte) : Value::nullOf(Value::Kind::Integer),
        hasReason ? Value::of(run.reason) : Value::nullOf(Value::Kind::Text),
        Value::of(run.lastScreen),
    };
    for (const BoardLabel& label : kBoardLabels) values.push_back(labelValue(run, label));
    pushPlanned(run, values);
    return values;
}

// The row's values as finalValues gives them, then its run_id.
std::vector<Value> rowValues(const RunRecord& run) {
    std::vector<Value> values = finalValues(run);
    values.push_back(Value::of(std::wstring_view(run.runId)));
    return values;
}

// kRunColumns as an UPDATE sets them ("board_id = ?, ...") and as an INSERT's markers ("?, ...").
struct FinalColumns {
    std::wstring set, markers;
};
FinalColumns finalColumns() {
    const std::wstring_view columns = kRunColumns;
    FinalColumns final;
    for (std::size_t at = 0, next = 0; at < columns.size(); at = next + 2) {
        next = std::min(columns.find(L", ", at), columns.size());
        final.set += std::wstring(columns.substr(at, next - at)) + L" = ?, ";
        final.markers += L"?, ";
    }
    return final;
}

// A RUNNING row completed; a row that has ended is left as it is. Its values: rowValues, then
// the outcome RUNNING.
std::wstring completeRunningSql(const FinalColumns& final, const std::wstring& now) {
    return L"UPDATE burnin_run SET " + final.set + L"heartbeat_at = " + now + L" WHERE run_id = ? AND outcome = ?";
}

// Runs written in one transaction by finishedEach. A few hundred take nearly all of the gain
// (for 10,000 records, 50 a batch spent 2 s more on SQLite's commits, 1000 no less than 250);
// more would hold a SQLite file's write lock, which a station's heartbeat waits for, longer,
// and keep more spool files open at once.
constexpr std::size_t kBatchRuns = 250;

// A batch's rows go to the database as one JSON array in one text parameter, which the
// statement makes rows of again (Dialect::jsonRows): through psqlODBC under Wine a parameter
// bound apiece costs about 10 us, more than the server spends on the row it belongs to, and a
// batch's rows have 7,500 of them.
using Json = nlohmann::json;

// A row's values as a JSON array, in their order: a time as its ISO text, as SQLite stores it
// and PostgreSQL reads it.
Json jsonRow(const std::vector<Value>& values) {
    Json row = Json::array();
    for (const Value& value : values) {
        if (value.null) {
            row.push_back(nullptr);
        } else if (value.kind == Value::Kind::Integer) {
            row.push_back(value.integer);
        } else if (value.kind == Value::Kind::Time) {
            row.push_back(isoTime(value.time));
        } else {
            row.push_back(utf8(value.text));
        }
    }
    return row;
}

// The select list that reads back a row jsonRow made of values of these kinds. A text is
// assigned as it stands, never cast: a cast to varchar(64) would cut a value too long for its
// column, which the column must refuse.
std::wstring jsonColumns(const Dialect& d, const std::vector<Value>& kinds) {
    std::wstring select;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::wstring field = L"value ->> " + std::to_wstring(i);
        if (!select.empty()) select += L", ";
        switch (kinds[i].kind) {
        case Value::Kind::Integer: select += L"CAST(" + field + L" AS INTEGER)"; break;
        case Value::Kind::Time: select += L"CAST(" + field + L" AS " + d.time + L")"; break;
        case Value::Kind::Text: select += field; break;
        }
    }
    return select;
}

// The rows as the one parameter of a jsonRows statement. Texts are UTF-8 already; a byte that
// is none would be replaced, never a stop.
Value jsonParameter(const Json& rows) { return Value::of(rows.dump(-1, ' ', false, Json::error_handler_t::replace)); }

constexpr const wchar_t* kPairColumns = L"run_id, \"output\", \"input\", result";

// A pair row's values, in the order of kPairColumns.
std::vector<Value> pairValues(const RunRecord& run, std::size_t pair) {
    return {Value::of(std::wstring_view(run.runId)), Value::of(pinLabel(kOutputPins[pair])), Value::of(pinLabel(kInputPins[pair])),
            Value::of(std::string(pairResultName(pairResult(run, pair))))};
}

}  // namespace

std::optional<RunStore> RunStore::open(const std::wstring& connectionString, OpenFailure& failure, const Timeouts& timeouts) {
    std::optional<Connection> db = Connection::open(connectionString, timeouts, failure);
    if (!db) return std::nullopt;
    if (!bringUpToDate(*db, failure, timeouts.schemaSeconds)) return std::nullopt;
    return RunStore(std::move(*db));
}

bool RunStore::started(const RunRecord& run) {
    std::vector<Value> values = {Value::of(std::wstring_view(run.runId)), Value::of(std::wstring_view(run.boardId)),
                                 Value::of(std::wstring_view(run.station)), Value::of(run.kitVersion), Value::of(run.start),
                                 Value::of(std::wstring_view(kRunning)), Value::of(0)};
    for (const BoardLabel& label : kBoardLabels) values.push_back(labelValue(run, label));
    pushPlanned(run, values);
    const bool done = m_db.execute(L"INSERT INTO burnin_run (run_id, board_id, station, kit_version, started_at, heartbeat_at, "
                                   L"outcome, cycles_passed, part_number, revision, lot, fixture, planned_cycles, planned_minutes) VALUES (?, ?, ?, ?, ?, " +
                                       std::wstring(m_db.dialect().now) + L", ?, ?, ?, ?, ?, ?, ?, ?)",
                                   values) &&
                      m_db.commit();
    if (!done) m_db.rollback();
    return done;
}

bool RunStore::heartbeat(const RunRecord& run) {
    const bool done = m_db.execute(L"UPDATE burnin_run SET cycles_passed = ?, heartbeat_at = " + std::wstring(m_db.dialect().now) +
                                       L" WHERE run_id = ? AND outcome = ?",
                                   {Value::of(run.cyclesPassed), Value::of(std::wstring_view(run.runId)),
                                    Value::of(std::wstring_view(kRunning))}) &&
                      m_db.commit();
    if (!done) m_db.rollback();
    return done;
}

RunStore::Stored RunStore::finished(const RunRecord& run) {
    const std::wstring now = m_db.dialect().now;
    const FinalColumns final = finalColumns();
    std::vector<Value> values = rowValues(run);
    std::vector<Value> update = values;
    update.push_back(Value::of(std::wstring_view(kRunning)));
    const std::wstring completeRunning = completeRunningSql(final, now);
    const std::wstring onKeyThere = m_db.dialect().onKeyThere ? m_db.dialect().onKeyThere : L"";
    const std::wstring insert = L"INSERT INTO burnin_run (" + std::wstring(kRunColumns) + L", run_id, heartbeat_at) VALUES (" +
                                final.markers + L"?, " + now + L")" + onKeyThere;

    // A write first, so that the transaction holds the write lock from its first statement:
    // two SQLite writers that both began with a read would deadlock, and one would fail at once
    // where it should wait.
    std::optional<long long> written = m_db.execute(completeRunning, update);
    if (written && *written == 0) {
        // No RUNNING row: the run was never started here, or it has ended already. The insert
        // itself decides which, so that any number of writers of one record at once log it once:
        // it does nothing where another has put the row (or waits for that one's transaction).
        written = m_db.execute(insert, values);
        // Its key was there: a row that ended, or a RUNNING row that came in the meantime.
        if (written && *written == 0) written = m_db.execute(completeRunning, update);
        if (written && *written == 0) {
            m_db.rollback();
            return Stored::AlreadyThere;
        }
    }
    if (written && *written != 1) {
        m_db.noteFailure("the run's row was written " + std::to_string(*written) + " times");
        written.reset();
    }
    if (written) {
        const RunRecord* const one[] = {&run};
        written = insertPairs(one);
    }
    if (written && m_db.commit()) return Stored::Logged;
    // A failed statement ends a PostgreSQL transaction: nothing can be read in it any more.
    m_db.rollback();
    return m_db.fault() == Fault::Refused && endedThere(run) ? Stored::AlreadyThere : Stored::Failed;
}

std::size_t RunStore::batchSize() const {
    const Dialect& d = m_db.dialect();
    return d.onKeyThere && d.returning && d.jsonRows ? kBatchRuns : 1;
}

std::size_t RunStore::finishedEach(std::span<const RunRecord* const> runs, const std::function<void(std::size_t, Stored)>& told) {
    const std::size_t most = batchSize();
    for (std::size_t at = 0; at < runs.size();) {
        const std::span<const RunRecord* const> batch = runs.subspan(at, std::min(most, runs.size() - at));
        if (batch.size() > 1) {
            if (const std::optional<std::vector<Stored>> stored = finishedTogether(batch)) {
                for (std::size_t i = 0; i < batch.size(); ++i) told(at + i, (*stored)[i]);
                at += batch.size();
                continue;
            }
            if (fault() != Fault::Refused) return at;
        }
        // One run at a time: a batch the database refused is written again so that only the run
        // it refused stays out, and a run of its own is what finished() stores anyway.
        for (const RunRecord* run : batch) {
            const Stored stored = finished(*run);
            if (stored == Stored::Failed && fault() != Fault::Refused) return at;
            told(at++, stored);
        }
    }
    return runs.size();
}

// The runs' rows in one insert that returns the keys it took; of the others, the RUNNING rows
// completed one by one and the rest there already; then the pair rows of every run written, in
// one insert, and the commit. A failure rolls it all back.
std::optional<std::vector<RunStore::Stored>> RunStore::finishedTogether(std::span<const RunRecord* const> runs) {
    const Dialect& d = m_db.dialect();
    const std::wstring now = d.now;
    // In run_id's order: writers of the same runs at once then take their keys in one order,
    // and none waits for a key held by one that waits for a key of its own.
    std::vector<std::size_t> order(runs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return runs[a]->runId < runs[b]->runId; });
    const auto fail = [&]() -> std::optional<std::vector<Stored>> {
        m_db.rollback();
        return std::nullopt;
    };

    const FinalColumns final = finalColumns();
    // The rows are read in the array's order, which is the keys' order.
    Json rows = Json::array();
    for (std::size_t i : order) rows.push_back(jsonRow(rowValues(*runs[i])));
    // SQLite reads the ON of ON CONFLICT after a bare FROM as a join's, hence the WHERE.
    const std::wstring insert = std::wstring(d.rowsFirst ? d.rowsFirst : L"") + L"INSERT INTO burnin_run (" + std::wstring(kRunColumns) +
                                L", run_id, heartbeat_at) SELECT " + jsonColumns(d, rowValues(*runs[0])) + L", " + now +
                                L" FROM " + d.jsonRows + L" WHERE 1 = 1" + d.onKeyThere + d.returning;
    const std::vector<Value> values = {jsonParameter(rows)};
    // Written first, so that a SQLite transaction holds the write lock from its first statement.
    const std::optional<std::vector<Row>> taken = m_db.query(insert, values);
    if (!taken) return fail();

    std::vector<Stored> stored(runs.size(), Stored::AlreadyThere);
    std::vector<bool> inserted(runs.size(), false);
    for (const Row& row : *taken) {
        const std::wstring id = row.empty() || !row[0] ? L"" : wide(*row[0]);
        // The first of the batch's runs of that id not yet matched: a record given twice is
        // one row, taken for the first.
        auto at = std::lower_bound(order.begin(), order.end(), id, [&](std::size_t i, const std::wstring& key) { return runs[i]->runId < key; });
        while (at != order.end() && runs[*at]->runId == id && inserted[*at]) ++at;
        if (at == order.end() || runs[*at]->runId != id) {
            m_db.noteFailure("the database took a run that was not asked of it");
            return fail();
        }
        inserted[*at] = true;
        stored[*at] = Stored::Logged;
    }

    // Of the runs whose key was there, the RUNNING rows: each completed by its record. A row
    // completed by another writer since this look is left to it (the update then finds none).
    std::wstring look = L"SELECT run_id FROM burnin_run WHERE outcome = ? AND run_id IN (";
    std::vector<Value> there = {Value::of(std::wstring_view(kRunning))};
    for (std::size_t i : order) {
        if (inserted[i]) continue;
        look += there.size() == 1 ? L"?" : L", ?";
        there.push_back(Value::of(std::wstring_view(runs[i]->runId)));
    }
    if (there.size() > 1) {
        const std::optional<std::vector<Row>> running = m_db.query(look + L")", there);
        if (!running) return fail();
        std::vector<std::wstring> ids;
        for (const Row& row : *running) ids.push_back(row.empty() || !row[0] ? L"" : wide(*row[0]));
        std::sort(ids.begin(), ids.end());
        const std::wstring completeRunning = completeRunningSql(final, now);
        for (std::size_t i : order) {
            if (inserted[i] || !std::binary_search(ids.begin(), ids.end(), runs[i]->runId)) continue;
            std::vector<Value> update = rowValues(*runs[i]);
            update.push_back(Value::of(std::wstring_view(kRunning)));
            const std::optional<long long> completed = m_db.execute(completeRunning, update);
            if (!completed) return fail();
            if (*completed > 1) {
                m_db.noteFailure("the run's row was written " + std::to_string(*completed) + " times");
                return fail();
            }
            if (*completed == 1) stored[i] = Stored::Logged;
        }
    }

    std::vector<const RunRecord*> written;
    for (std::size_t i : order) {
        if (stored[i] == Stored::Logged) written.push_back(runs[i]);
    }
    if (!written.empty() && !insertPairs(written)) return fail();
    if (!m_db.commit()) return fail();
    return stored;
}

// The pair rows of finished runs, in one insert: from one JSON parameter where the DBMS reads
// one, else each value bound.
std::optional<long long> RunStore::insertPairs(std::span<const RunRecord* const> runs) {
    const Dialect& d = m_db.dialect();
    std::wstring insert = L"INSERT INTO burnin_pair (" + std::wstring(kPairColumns) + L") ";
    if (d.jsonRows) {
        Json rows = Json::array();
        for (const RunRecord* run : runs) {
            for (std::size_t pair = 0; pair < kPinPairCount; ++pair) rows.push_back(jsonRow(pairValues(*run, pair)));
        }
        insert += L"SELECT " + jsonColumns(d, pairValues(*runs[0], 0)) + L" FROM " + d.jsonRows;
        return m_db.execute(insert, {jsonParameter(rows)});
    }
    insert += L"VALUES ";
    std::vector<Value> values;
    for (const RunRecord* run : runs) {
        for (std::size_t pair = 0; pair < kPinPairCount; ++pair) {
            insert += values.empty() ? L"(?, ?, ?, ?)" : L", (?, ?, ?, ?)";
            for (Value& value : pairValues(*run, pair)) values.push_back(std::move(value));
        }
    }
    return m_db.execute(insert, values);
}

// Whether the run has an ended row: a record refused by a key that is its own run's (a DBMS
// whose insert cannot do nothing, another writer's at the same moment) is there already.
bool RunStore::endedThere(const RunRecord& run) {
    const Error refusal = m_db.lastError();
    const std::optional<std::vector<Row>> found = m_db.query(L"SELECT outcome FROM burnin_run WHERE run_id = ? AND outcome <> ?",
                                                             {Value::of(std::wstring_view(run.runId)), Value::of(std::wstring_view(kRunning))});
    m_db.rollback();
    if (!found) return false;  // no answer now: that failure is the one to tell
    if (!found->empty()) return true;
    m_db.restoreError(refusal);
    return false;
}

}  // namespace linedb
