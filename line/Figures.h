// The line's figures for one period, as the report's JSON, text summary and page show them. Each
// member is computed by the database (Queries.cpp); the writers only lay them out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace line {

// The five outcomes of a run, in the order the report lists them.
inline constexpr std::array<const char*, 5> kOutcomes = {"PASS", "FAIL", "ERROR", "ABORTED", "RUNNING"};
using OutcomeCounts = std::array<std::int64_t, kOutcomes.size()>;

// A running row is stale when its station has not reported for longer than this: by then the
// station would have ended a stuck run as ERROR itself, so it went away.
inline constexpr std::int64_t kStaleSeconds = 60;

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
    std::int64_t runs = 0;
};

struct Running {
    std::string boardId, station;
    std::int64_t cyclesPassed = 0, heartbeatAgeS = 0;
    bool stale() const { return heartbeatAgeS > kStaleSeconds; }
};

struct Failure {
    std::string boardId, station, startedAt, input, phase, lastScreen;
    std::int64_t cycle = 0, byte = 0;
};

struct Figures {
    Period period;
    std::string boardId;  // the one board the report is of, or empty for all
    std::int64_t runs = 0;
    OutcomeCounts outcomes{};
    Yield firstPass, final;
    std::vector<InputFailures> failuresByInput;  // most FAIL runs first
    std::vector<Day> days;                       // oldest first
    std::vector<Board> boards;                   // by board id
    std::vector<Running> running;                // every RUNNING row, whatever the period
    std::vector<Failure> latestFailures;         // newest first, at most kLatestFailures
};

inline constexpr int kLatestFailures = 10;

}  // namespace line
