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

// The outcomes a first run may have to count: ERROR says nothing of the board (the test did not
// run), RUNNING nothing yet.
constexpr wchar_t kCounted[] = L"outcome IN ('PASS', 'FAIL', 'ABORTED')";

// The group's value of a run: an older schema's runs have no labels, all one group of none.
std::wstring groupValue(const Selection& selection) {
    return selection.groupBy->label && !selection.labelColumns ? L"NULL" : selection.groupBy->column;
}

}  // namespace

// The board's first run in the period is found by numbering the period's runs per board, in the
// board index's order; it is its first of all time unless the board had a counted run before
// the period, which one probe of that index per board says. The probe sits inside a CASE so that
// no DBMS makes a join of it: PostgreSQL would otherwise hash the whole history before the
// period, where a week's few thousand boards need as many index lookups. Without a start of the
// period every first run is in. The labels select after the numbering: a board's first run is
// its first whatever later runs were labelled.
std::wstring populationQuery(const Selection& selection, std::vector<Value>& values) {
    Filter ranked = timeFilter(selection);
    ranked += boardIdFilter(selection);
    const Filter kept = labelFilter(selection);
    values = ranked.values;
    values.insert(values.end(), kept.values.begin(), kept.values.end());
    std::wstring labels;
    if (selection.labelColumns) {
        for (const BoardLabel& label : kBoardLabels) labels += L", " + wide(label.name);
    }
    std::wstring code = L"SELECT group_value, outcome, cycle FROM (SELECT board_id, outcome, " + groupValue(selection) +
                        L" AS group_value, CASE WHEN outcome = 'FAIL' THEN failing_cycle ELSE cycles_passed END AS cycle" + labels +
                        L", ROW_NUMBER() OVER (PARTITION BY board_id ORDER BY started_at, run_id) AS nth FROM burnin_run WHERE " +
                        kCounted + ranked.where + L") ranked WHERE nth = 1" + kept.where;
    if (!selection.period.since.empty()) {
        code += L" AND CASE WHEN EXISTS (SELECT 1 FROM burnin_run e WHERE e.board_id = ranked.board_id AND e." + std::wstring(kCounted) +
                L" AND e.started_at < ?) THEN 0 ELSE 1 END = 1";
        values.push_back(Value::of(midnight(selection.period.since)));
    }
    return code;
}

std::optional<std::string> readBurnInCounts(linedb::Connection& db, const Selection& selection, BurnInCounts& counts) {
    counts = {};
    std::vector<Value> values;
    const std::wstring population = populationQuery(selection, values);
    const std::optional<std::vector<Row>> cycles = db.query(
        L"SELECT group_value, outcome, cycle, COUNT(*) FROM (" + population +
            L") population GROUP BY group_value, outcome, cycle",
        values);
    if (!cycles) return db.error();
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

    // Every PASS or FAIL run of the period, a reworked board's too: how often a place fails an
    // input is a property of the place, whatever boards it held.
    const Filter filter = periodFilter(selection);
    const std::wstring place = selection.labelColumns ? L"COALESCE(fixture, station)" : L"station";
    const std::optional<std::vector<Row>> places = db.query(
        L"SELECT place, input, COUNT(*) FROM (SELECT " + place + L" AS place, CASE WHEN outcome = 'FAIL' THEN failing_input END AS input"
        L" FROM burnin_run WHERE outcome IN ('PASS', 'FAIL')" + filter.where + L") runs GROUP BY place, input",
        filter.values);
    if (!places) return db.error();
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
