// The burn-in's counts from the line's database (BurnIn.h says what is computed of them): two
// grouped queries, so that a year of runs comes back as a few hundred rows of counts.
#pragma once

#include <optional>
#include <string>

#include "BurnIn.h"
#include "Odbc.h"
#include "Queries.h"

namespace line {

// The SQL of the population's rows, one per board: its group's value (group_value), its outcome,
// and its cycle (the failing cycle of a FAIL, the cycles passed of a PASS or ABORTED run), with
// the values it binds in `values`. The population: each board's first run of all time that
// ended PASS, FAIL or ABORTED, where it started in the period and is of the selected board,
// part, revision and lot. docs/line.md shows it.
std::wstring populationQuery(const Selection& selection, std::vector<linedb::Value>& values);

// Fill `counts` from the selection's runs, each its own part of them, so that the two may run at
// once on two connections: per group the population's failures and censored boards per cycle,
// and its PASS runs per cycles passed (readFirstRuns); per place (the fixture, else the station)
// the PASS and FAIL runs of the period with their failures per input (readPlaces). In the
// caller's snapshot; the database's one line on failure.
std::optional<linedb::Error> readFirstRuns(linedb::Connection& db, const Selection& selection, BurnInCounts& counts);
std::optional<linedb::Error> readPlaces(linedb::Connection& db, const Selection& selection, BurnInCounts& counts);

}  // namespace line
