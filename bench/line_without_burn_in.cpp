// The line program without the burn-in's statements, for the bench alone: linked in place of the
// burn-in's queries, it makes the report as it was before the report had them (every other
// statement, connection and file the same, the burn-in's figures those of no runs), so that the
// bench times what the burn-in adds to the report.
#include "BurnInQueries.h"

namespace line {

std::optional<linedb::Error> readFirstRuns(linedb::Connection&, const Selection&, BurnInCounts& counts) {
    counts.groups.clear();
    counts.passes.clear();
    return std::nullopt;
}

std::optional<linedb::Error> readPlaces(linedb::Connection&, const Selection&, BurnInCounts& counts) {
    counts.places.clear();
    return std::nullopt;
}

}  // namespace line
