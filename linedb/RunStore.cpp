// The schema and the run rows: every statement with bound parameters, the end in one transaction.
#include "RunStore.h"

#include "PinLabel.h"
#include "Schema.h"

namespace linedb {

namespace {

constexpr const wchar_t* kRunning = L"RUNNING";

// The run's row as the final write gives it, in the order of kRunColumns. Its heartbeat_at is
// the database's own time, set in the statement: the one clock all stations are read against.
constexpr const wchar_t* kRunColumns =
    L"board_id, station, kit_version, started_at, ended_at, outcome, cycles_passed, failing_input, "
    L"failing_cycle, failing_phase, failing_byte, reason, last_screen";

std::vector<Value> finalValues(const RunRecord& run) {
    const bool failed = run.failure.has_value();
    const bool hasReason = run.outcome == Outcome::Error || run.outcome == Outcome::Aborted;
    return {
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
}

}  // namespace

std::optional<RunStore> RunStore::open(const std::wstring& connectionString, OpenFailure& failure, const Timeouts& timeouts) {
    std::optional<Connection> db = Connection::open(connectionString, timeouts, failure);
    if (!db) return std::nullopt;
    if (!bringUpToDate(*db, failure, timeouts.schemaSeconds)) return std::nullopt;
    return RunStore(std::move(*db));
}

bool RunStore::started(const RunRecord& run) {
    const bool done = m_db.execute(L"INSERT INTO burnin_run (run_id, board_id, station, kit_version, started_at, heartbeat_at, "
                                   L"outcome, cycles_passed) VALUES (?, ?, ?, ?, ?, " + std::wstring(m_db.dialect().now) + L", ?, ?)",
                                   {Value::of(std::wstring_view(run.runId)), Value::of(std::wstring_view(run.boardId)),
                                    Value::of(std::wstring_view(run.station)), Value::of(run.kitVersion), Value::of(run.start),
                                    Value::of(std::wstring_view(kRunning)), Value::of(0)}) &&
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
    const std::wstring columns = kRunColumns;
    std::wstring set, markers;
    for (std::size_t at = 0, next = 0; at < columns.size(); at = next + 2) {
        next = std::min(columns.find(L", ", at), columns.size());
        set += columns.substr(at, next - at) + L" = ?, ";
        markers += L"?, ";
    }
    std::vector<Value> values = finalValues(run);
    values.push_back(Value::of(std::wstring_view(run.runId)));
    std::vector<Value> update = values;
    update.push_back(Value::of(std::wstring_view(kRunning)));
    // A RUNNING row is completed; a row that has ended is left as it is.
    const std::wstring completeRunning = L"UPDATE burnin_run SET " + set + L"heartbeat_at = " + now + L" WHERE run_id = ? AND outcome = ?";
    const std::wstring onKeyThere = m_db.dialect().onKeyThere ? m_db.dialect().onKeyThere : L"";
    const std::wstring insert = L"INSERT INTO burnin_run (" + columns + L", run_id, heartbeat_at) VALUES (" + markers + L"?, " + now +
                                L")" + onKeyThere;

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
    for (std::size_t pair = 0; written && pair < kPinPairCount; ++pair) {
        if (!m_db.execute(L"INSERT INTO burnin_pair (run_id, \"output\", \"input\", result) VALUES (?, ?, ?, ?)",
                          {Value::of(std::wstring_view(run.runId)), Value::of(pinLabel(kOutputPins[pair])),
                           Value::of(pinLabel(kInputPins[pair])), Value::of(std::string(pairResultName(pairResult(run, pair))))})) {
            written.reset();
        }
    }
    if (written && m_db.commit()) return Stored::Logged;
    // A failed statement ends a PostgreSQL transaction: nothing can be read in it any more.
    m_db.rollback();
    return m_db.fault() == Fault::Refused && endedThere(run) ? Stored::AlreadyThere : Stored::Failed;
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
