// The burn-in's counts read from the line's database in two grouped queries.
#include "BurnInQueries.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "Filter.h"
#include "GpioPin.h"
#include "PinLabel.h"
#include "Text.h"

namespace line {

namespace {

using linedb::Row;
using linedb::Value;

std::int64_t count(const std::optional<std::string>& cell) { return cell ? std::atoll(cell->c_str()) : 0; }

}  // namespace

// The population is each board's first run that ended PASS, FAIL or ABORTED (ERROR says nothing
// of the board: the test did not run; RUNNING nothing yet), of all time, where it started in the
// period: burnin_board keeps that run per board (first_run, first_at), so the period's boards
// are read by its index on first_at and their first runs found among the period's runs, and no
// board's history is looked up. The labels select the first run itself: a board's first run is
// its first whatever later runs were labelled.
std::wstring populationQuery(const Selection& selection, std::vector<Value>& values) {
    const Filter runs = periodFilter(selection), firsts = boardRowFilter(selection, L"first_at");
    values = runs.values;
    values.insert(values.end(), firsts.values.begin(), firsts.values.end());
    // IN, not a join, so that no DBMS reads the period's board rows again for each run (SQLite
    // would, without ANALYZE's counts).
    return L"SELECT " + std::wstring(selection.groupBy->column) +
           L" AS group_value, outcome, CASE WHEN outcome = 'FAIL' THEN failing_cycle ELSE cycles_passed END AS cycle"
           L" FROM burnin_run WHERE outcome IN ('PASS', 'FAIL', 'ABORTED')" + runs.where +
           L" AND run_id IN (SELECT first_run FROM burnin_board WHERE 1 = 1" + firsts.where + L")";
}

std::optional<linedb::Error> readFirstRuns(linedb::Connection& db, const Selection& selection, BurnInCounts& counts) {
    counts.groups.clear();
    counts.passes.clear();
    std::vector<Value> values;
    const std::wstring population = populationQuery(selection, values);
    const std::optional<std::vector<Row>> cycles = db.query(
        L"SELECT group_value, outcome, cycle, COUNT(*) FROM (" + population +
            L") population GROUP BY group_value, outcome, cycle",
        values);
    if (!cycles) return db.lastError();
    // The groups by value, none last, so that the report lists them alike on every DBMS.
    const auto before = [](const std::optional<std::string>& a, const std::optional<std::string>& b) {
        return a && b ? *a < *b : bool(a) && !b;
    };
    std::map<std::optional<std::string>, std::map<std::int64_t, CycleCount>, decltype(before)> groups(before);
    std::map<std::int64_t, std::int64_t> passes;
    for (const Row& row : *cycles) {
        const std::int64_t cycle = count(row[2]), boards = count(row[3]);
        CycleCount& at = groups[row[0]][cycle];
        at.cycle = cycle;
        (row[1] == "FAIL" ? at.failures : at.censored) += boards;
        if (row[1] == "PASS") passes[cycle] += boards;
    }
    for (const auto& [value, byCycle] : groups) {
        GroupCounts& group = counts.groups.emplace_back(GroupCounts{value, {}});
        for (const auto& [cycle, at] : byCycle) group.cycles.push_back(at);
    }
    for (const auto& [cycle, runs] : passes) counts.passes.push_back({cycle, runs});
    return std::nullopt;
}

std::optional<linedb::Error> readPlaces(linedb::Connection& db, const Selection& selection, BurnInCounts& counts) {
    counts.places.clear();

    // Every PASS or FAIL run of the period, a reworked board's too: how often a place fails an
    // input is a property of the place, whatever boards it held.
    const Filter filter = periodFilter(selection);
    const std::wstring place = L"COALESCE(fixture, station)";
    const std::optional<std::vector<Row>> places = db.query(
        L"SELECT place, input, COUNT(*) FROM (SELECT " + place + L" AS place, CASE WHEN outcome = 'FAIL' THEN failing_input END AS input"
        L" FROM burnin_run WHERE outcome IN ('PASS', 'FAIL')" + filter.where + L") runs GROUP BY place, input",
        filter.values);
    if (!places) return db.lastError();
    std::map<std::string, PlaceCounts> byPlace;
    for (const Row& row : *places) {
        const std::string where = row[0].value_or("");
        PlaceCounts& at = byPlace[where];
        if (at.inputs.empty()) {
            at.where = where;
            // Each of the board's inputs has its cell at every place, though it never failed there.
            for (const GpioPin& input : kInputPins) at.inputs.push_back({pinLabel(input), 0});
        }
        at.runs += count(row[2]);
        if (!row[1]) continue;
        const auto input = std::find_if(at.inputs.begin(), at.inputs.end(), [&](const InputCount& each) { return each.input == *row[1]; });
        if (input != at.inputs.end()) {
            input->failures += count(row[2]);
        } else {
            at.inputs.push_back({*row[1], count(row[2])});
        }
    }
    for (auto& [where, at] : byPlace) counts.places.push_back(std::move(at));
    return std::nullopt;
}

}  // namespace line
