// How long a board must burn in, from the line's own runs. The population is each board's first
// run that ended PASS, FAIL or ABORTED: a FAIL is a failure at its failing cycle, a PASS or an
// ABORTED run is censored at its cycles passed. The database delivers counts only, never runs,
// and everything here is computed from them: the Kaplan-Meier curve, a Weibull fit, per group the
// log-rank test against the rest, and per place and input a binomial test against the others.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace line {

// The boards of one group that failed in, or were censored at, one cycle. A board censored at a
// cycle lived through it; one censored at 0 was aborted before its first cycle.
struct CycleCount {
    std::int64_t cycle = 0;
    std::int64_t failures = 0;
    std::int64_t censored = 0;
};

struct GroupCounts {
    std::optional<std::string> value;  // the group key's value; no value is a group of its own
    std::vector<CycleCount> cycles;    // each cycle once, any order
};

// The population's PASS runs that passed so many cycles: the burn-in's length is their median.
struct PassCount {
    std::int64_t cyclesPassed = 0;
    std::int64_t runs = 0;
};

struct InputCount {
    std::string input;  // GPI_12
    std::int64_t failures = 0;
};

// A fixture or station with its PASS and FAIL runs (all of them, not only first runs) and, per
// input, the FAIL runs that failed at it. An input it does not name failed there 0 times.
struct PlaceCounts {
    std::string where;
    std::int64_t runs = 0;
    std::vector<InputCount> inputs;
};

struct BurnInCounts {
    std::vector<GroupCounts> groups;
    std::vector<PassCount> passes;
    std::vector<PlaceCounts> places;
};

// Why the counts cannot be a line's, in one line, or nothing when they can.
std::optional<std::string> burnInCountsError(const BurnInCounts& counts);

struct SurvivalStep {
    std::int64_t cycle = 0, atRisk = 0, failed = 0;
    double survival = 1;
    std::optional<double> lower, upper;  // none once the curve is at 0
};

struct WeibullFit {
    double shape = 0, scale = 0;  // scale in cycles
    double shapeLower = 0, shapeUpper = 0;
};

struct ShorterBurnIn {
    std::int64_t cycles = 0;   // that share of the length, rounded down
    std::int64_t escaped = 0;  // the population's failures at a later cycle
};

struct GroupFigures {
    std::optional<std::string> value;
    std::int64_t boards = 0, failures = 0;
    std::optional<double> survivalAtLength, shape, logrankP;
};

struct CellFigures {
    std::string where, input;
    std::int64_t runs = 0, failures = 0;
    std::optional<double> othersRate, p, pAdjusted;
    bool flagged = false;
};

// The shares of the failures up to the length that a burn-in must catch, and the shares of the
// length a shorter one would last, as the JSON names them.
inline constexpr struct {
    double share;
    const char* key;
} kLengthShares[] = {{0.90, "0.90"}, {0.95, "0.95"}, {0.99, "0.99"}};
inline constexpr struct {
    std::int64_t quarters;
    const char* key;
} kShorterShares[] = {{1, "0.25"}, {2, "0.50"}, {3, "0.75"}};

// The fit's verdict in words, for each of its kinds (earlyLife), as both pages say it.
inline constexpr struct {
    const char* kind;
    const char* words;
} kVerdicts[] = {
    {"early", "early-life failures: burn-in screens them"},
    {"random", "random failures: a longer burn-in catches no more of them than a shorter one"},
    {"wear-out", "wear-out: burn-in uses up the boards' life"},
};

// A Weibull fit and a group's shape need this many failures.
inline constexpr std::int64_t kFitFailures = 5;
// A place's input is flagged below this adjusted probability.
inline constexpr double kFlagBelow = 0.01;

struct BurnInFigures {
    std::int64_t boards = 0, failures = 0, censored = 0;
    std::optional<std::int64_t> length;  // none without a PASS run
    std::vector<SurvivalStep> survival;  // one per cycle with a failure, in order
    std::optional<double> survivalAtLength;
    std::optional<WeibullFit> weibull;
    std::optional<std::string> earlyLife;  // "early", "random" or "wear-out"
    std::optional<std::vector<std::int64_t>> lengthFor;  // per kLengthShares
    std::optional<std::vector<ShorterBurnIn>> shorter;   // per kShorterShares
    std::vector<GroupFigures> groups;                    // in the order given
    std::vector<CellFigures> cells;                      // per place given, its inputs by name
};

// The counts must be ones burnInCountsError accepts.
BurnInFigures burnInFigures(const BurnInCounts& counts);

}  // namespace line
