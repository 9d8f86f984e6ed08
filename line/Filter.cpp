// The report's selection as WHERE conditions with their parameters.
#include "Filter.h"

#include <string_view>

#include "RunRecord.h"
#include "Text.h"

namespace line {

using linedb::Value;

namespace {


// Appends one " AND " condition and its value, so each condition's ? and its bound value stay at
// the same position in their lists.
void add(Filter& filter, const std::wstring& condition, Value value) {
    filter.where += L" AND " + condition;
    filter.values.push_back(std::move(value));
}

}  // namespace

// Joins the text and the values in the same order, so the appended filter's ? marks keep binding
// their own values after this filter's.
Filter& Filter::operator+=(const Filter& more) {
    where += more.where;
    values.insert(values.end(), more.values.begin(), more.values.end());
    return *this;
}

SYSTEMTIME daysAfter(SYSTEMTIME time, int days) {
    FILETIME file;
    SystemTimeToFileTime(&time, &file);
    ULARGE_INTEGER ticks{{file.dwLowDateTime, file.dwHighDateTime}};
    // Days become 100 ns ticks in signed 64-bit arithmetic; a negative count wraps on the cast, so
    // the add subtracts, e.g. -1 day takes away 864000000000 ticks.
    ticks.QuadPart += static_cast<ULONGLONG>(static_cast<LONGLONG>(days) * 24 * 3600 * 10000000);  // FILETIME counts 100 ns
    file = {ticks.LowPart, ticks.HighPart};
    FileTimeToSystemTime(&file, &time);
    return time;
}

// An unreadable date yields a default-constructed SYSTEMTIME rather than an empty result.
SYSTEMTIME midnight(const std::string& date) { return readIsoTime(date + "T00:00:00Z").value_or(SYSTEMTIME{}); }

Filter timeFilter(const Selection& selection, const std::wstring& column) {
    Filter filter;
    if (!selection.period.since.empty()) add(filter, column + L" >= ?", Value::of(midnight(selection.period.since)));
    // The until day counts in full: its bound is the next day's midnight, compared with a strict
    // <.
    if (!selection.period.until.empty()) add(filter, column + L" < ?", Value::of(daysAfter(midnight(selection.period.until), 1)));
    return filter;
}

Filter boardIdFilter(const Selection& selection) {
    Filter filter;
    if (selection.boardId) add(filter, L"board_id = ?", Value::of(std::wstring_view(*selection.boardId)));
    return filter;
}

Filter labelFilter(const Selection& selection) {
    Filter filter;
    for (const BoardLabel& label : kBoardLabels) {
        // Only labels that hold a value add a condition, in kBoardLabels order.
        if (const std::optional<std::wstring>& value = selection.labels.*label.value) {
            add(filter, wide(label.name) + L" = ?", Value::of(std::wstring_view(*value)));
        }
    }
    return filter;
}

Filter boardFilter(const Selection& selection) {
    Filter filter = boardIdFilter(selection);
    filter += labelFilter(selection);
    return filter;
}

// Only the board id narrows these rows; the labels are left out.
Filter boardRowFilter(const Selection& selection, const std::wstring& column) {
    Filter filter = timeFilter(selection, column);
    filter += boardIdFilter(selection);
    return filter;
}

Filter periodFilter(const Selection& selection) {
    Filter filter = timeFilter(selection);
    filter += boardFilter(selection);
    return filter;
}

}  // namespace line
