// The line's database of burn-in runs: each run's rows as the run goes, written into the tables
// of the schema (Schema.h), which are the interface the line's own tools query (docs/line.md):
//   burnin_run   one row per run, key run_id; outcome RUNNING until the run ends
//   burnin_pair  one row per pin pair of a finished run (run_id, output, input, result)
//   burnin_board one row per board that has ended a run PASS, FAIL or ABORTED: its first such
//                run (first_at, first_run) and its first PASS or FAIL (verdict_at, verdict_run),
//                which the database keeps itself by its triggers on burnin_run (Schema.h)
// Every value is a bound parameter. The final row and its pair rows go in one transaction (and
// with them the triggers' change of the board's row), so a reader finds a run whole or still
// running, never half of it.
//
// For example, given const std::wstring& connectionString, const RunRecord& run, std::span<const RunRecord* const> runs:
//   linedb::OpenFailure why;
//   std::optional<linedb::RunStore> store = linedb::RunStore::open(connectionString, why);
//   if (!store) return;
//   store->started(run);                 // the RUNNING row
//   store->heartbeat(run);               // run.cyclesPassed, and heartbeat_at by the database's clock
//   if (store->finished(run) == linedb::RunStore::Stored::Failed) {  // else Logged or AlreadyThere
//       const linedb::Fault fault = store->fault();  // NoAnswer, Refused (this record) or RefusesAll
//   }
//   store->finishedEach(runs, [](std::size_t, linedb::RunStore::Stored) {});  // a few hundred to a transaction
//
// The run's own times (started_at, ended_at) are the station's, from the record; heartbeat_at,
// which the line compares with the time now to find a silent station, is the database's.
// A failed call leaves one line in error() that names the driver and server, never the
// connection string. Reading the rows back (the line's report) goes through connection(), as in
// store->connection().query(L"SELECT run_id FROM burnin_run WHERE outcome = ?", {linedb::Value::of(L"FAIL")}).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Odbc.h"
#include "RunRecord.h"

namespace linedb {

class RunStore {
public:
    // Connects, and makes the schema where the database has none or brings an older one up to
    // date (Schema.h): a database of a newer kit's schema is not opened.
    static std::optional<RunStore> open(const std::wstring& connectionString, OpenFailure& failure,
                                        const Timeouts& timeouts = {});

    // The run's RUNNING row: started_at and heartbeat_at its start, no cycles yet.
    bool started(const RunRecord& run);
    // The run's cycles passed so far, now by the database's clock; only while its row is RUNNING.
    bool heartbeat(const RunRecord& run);

    enum class Stored { Logged, AlreadyThere, Failed };
    // The finished run, its row and its four pair rows, in one transaction. Logged once, however
    // many write it at once: a run whose row has ended already is left as it is (AlreadyThere),
    // a RUNNING row is completed.
    Stored finished(const RunRecord& run);

    // Finished runs, each stored as finished() stores it, up to batchSize() of them in one
    // transaction: the new rows in one insert, RUNNING rows completed, the pair rows in one
    // insert. `told` hears of each run once its transaction is over, in the order given: Logged,
    // AlreadyThere, or Failed for a run the database refused for itself (error() is that run's
    // then; a refused batch is rolled back and written again a run at a time, so that the
    // others go in). At a failure that is no run's own (NoAnswer, RefusesAll) it stops, fault()
    // and lastError() saying why, and returns how many runs it told of: the rest are not in.
    std::size_t finishedEach(std::span<const RunRecord* const> runs, const std::function<void(std::size_t, Stored)>& told);
    // How many runs finishedEach() writes in one transaction: 1 where the DBMS has no insert that
    // does nothing on a key that is there and returns the keys it took.
    std::size_t batchSize() const;

    std::string error() const { return m_db.error(); }
    const Error& lastError() const { return m_db.lastError(); }
    // What the last failure means for the record: Refused is this record's alone.
    Fault fault() const { return m_db.fault(); }
    Connection& connection() { return m_db; }

private:
    explicit RunStore(Connection db) : m_db(std::move(db)) {}
    bool endedThere(const RunRecord& run);
    std::optional<std::vector<Stored>> finishedTogether(std::span<const RunRecord* const> runs);
    std::optional<long long> insertPairs(std::span<const RunRecord* const> runs);

    Connection m_db;
};

}  // namespace linedb
