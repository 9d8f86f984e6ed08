// The line's figures for one period, as the report's JSON, text summary and page show them. Each
// member is computed by the database (Queries.cpp); the writers only lay them out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "BurnIn.h"
#include "RunRecord.h"

namespace line {

// The five outcomes of a run, in the order the report lists them.
inline constexpr const auto& kOutcomes = kOutcomeNames;
using OutcomeCounts = std::array<std::int64_t, kOutcomes.size()>;

// A RUNNING row is lost when its station has not reported for longer than this. A station that
// logs writes the row at every passed cycle (about 5 s), ends a stuck run itself within three
// cycles, and no logger call waits past its 5 s bound; a server stopped whole holds one for as
// long as it is stopped, and the run still logs once it is back (30 s in the fault checks).
// Twice that and more is a station that went away: killed, switched off, or cut off for the rest
// of its run. docs/line.md says why this figure.
inline constexpr std::int64_t kLostSeconds = 120;

// The page's table of boards: this many rows at most, those that need a look first.
inline constexpr std::size_t kPageBoards = 300;

// The period of the report: whole UTC days, both ends included; empty where not bounded.
struct Period {
    std::string since, until;  // YYYY-MM-DD
};

struct Yield {
    std::int64_t boards = 0;  // the boards that count
    std::int64_t passed = 0;  // of them, those that passed
    std::optional<double> share() const {
        return boards == 0 ? std::nullopt : std::optional<double>(double(passed) / double(boards));
    }
};

struct InputFailures {
    std::string input;  // GPI_14
    std::int64_t low = 0, high = 0;
};

struct Day {
    std::string day;  // YYYY-MM-DD, UTC
    std::int64_t runs = 0;
    OutcomeCounts outcomes{};
};

struct Board {
    std::string boardId, latestOutcome, latestAt;
    std::string latestVerdict;  // PASS, FAIL, or empty: no verdict in the period
    std::int64_t runs = 0;
};

// A RUNNING row whose station reported within kLostSeconds: on burn-in now.
struct Running {
    std::string boardId, station;
    std::int64_t cyclesPassed = 0, heartbeatAgeS = 0;
};

// A RUNNING row whose station went silent for longer: the run will not end by itself.
struct Lost {
    std::string boardId, station, startedAt;
    std::int64_t cyclesPassed = 0, heartbeatAgeS = 0;
};

struct Failure {
    std::string boardId, station, startedAt, input, phase, lastScreen;
    std::int64_t cycle = 0, byte = 0;
};

struct Figures {
    Period period;
    std::string boardId;  // the one board the report is of, or empty for all
    std::vector<std::string> labels;  // the selected labels as the heading names them: "lot L-7"
    std::int64_t runs = 0;
    OutcomeCounts outcomes{};
    Yield firstPass, final;
    // Boards of the period's counted runs without a burnin_board row (runs a tool wrote under
    // schema version 3): the first-pass yield and the burn-in do not count them.
    std::int64_t boardsWithoutRow = 0;
    std::vector<InputFailures> failuresByInput;  // most FAIL runs first
    std::vector<Day> days;                       // oldest first
    std::int64_t boards = 0;                     // boards with runs in the period (each is streamed, not kept)
    std::vector<Board> lookFirst;                // the page's boards: at most kPageBoards, in lookFirstBefore's order
    std::vector<Running> running;                // every RUNNING row heard from lately, whatever the period
    std::vector<Lost> lost;                      // the period's lost rows, newest first
    std::vector<Failure> latestFailures;         // newest first, at most kLatestFailures
    BurnInFigures burnIn;                        // the period's first runs, computed from their counts
    std::string groupBy;                         // what the burn-in's groups are of: lot, revision, ...
};

// The page's order of boards: a latest verdict of FAIL first, then boards without a verdict
// (ERROR, ABORTED, on burn-in), then boards that passed after more than one run, then those
// that passed at once; within each, more runs first, then by board id.
inline bool lookFirstBefore(const Board& a, const Board& b) {
    const auto rank = [](const Board& board) {
        if (board.latestVerdict == "FAIL") return 0;
        if (board.latestVerdict.empty()) return 1;
        return board.runs > 1 ? 2 : 3;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    if (a.runs != b.runs) return a.runs > b.runs;
    return a.boardId < b.boardId;
}

inline constexpr int kLatestFailures = 10;

}  // namespace line
