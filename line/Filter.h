// The rows of the report's selection as WHERE conditions: the period, the one board, the board's
// labels. Every figure's query reads through these, so that a selection narrows them all alike.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Odbc.h"
#include "Queries.h"

namespace line {

// A WHERE clause of fixed text and the values it binds.
struct Filter {
    std::wstring where;  // " AND ..." fragments, to follow a condition of the query's own
    std::vector<linedb::Value> values;

    Filter& operator+=(const Filter& more);
};

// The start of a day (a date that the arguments checked).
SYSTEMTIME midnight(const std::string& date);
// The same time of day this many days later (earlier where `days` is below 0).
SYSTEMTIME daysAfter(SYSTEMTIME time, int days);

// The runs that started in the period; or the rows whose other time (a board's first run or
// first verdict) lies in it.
Filter timeFilter(const Selection& selection, const std::wstring& column = L"started_at");
// The runs of the selected board, whenever they started.
Filter boardIdFilter(const Selection& selection);
// The runs of the selected part, revision and lot.
Filter labelFilter(const Selection& selection);
// The runs of the selected board and labels, whenever they started.
Filter boardFilter(const Selection& selection);
// The burnin_board rows of the selected board whose `column` (first_at, verdict_at) lies in the
// period: a board's first run, or first verdict, in the period.
Filter boardRowFilter(const Selection& selection, const std::wstring& column);
// Both: the runs the period's figures count.
Filter periodFilter(const Selection& selection);

}  // namespace line
