// The report's figures as a few lines of text for a terminal.
#include <cstdio>

#include "Output.h"

namespace line {

namespace {

// The share as a percentage to one decimal, with its counts: 45 of 60 boards gives "75.0 % (45 of
// 60 boards)". A Yield whose share() is empty gives the fixed text instead.
std::string percent(const Yield& yield) {
    const std::optional<double> share = yield.share();
    if (!share) return "none (no board counts)";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f %% (%lld of %lld boards)", *share * 100.0, (long long)yield.passed,
                  (long long)yield.boards);
    return text;
}

}  // namespace

// With both ends empty the period is all time; with one empty, "the first run" or "today" stands
// in for it, so a since of X alone gives "X to today (UTC, both included)". The board and each
// label follow, comma-separated.
std::string selectionText(const Figures& figures) {
    const Period& period = figures.period;
    std::string text = period.since.empty() && period.until.empty()
                           ? std::string("all time")
                           : (period.since.empty() ? std::string("the first run") : period.since) + " to " +
                                 (period.until.empty() ? std::string("today") : period.until) + " (UTC, both included)";
    if (!figures.boardId.empty()) text += ", board " + figures.boardId;
    for (const std::string& label : figures.labels) text += ", " + label;
    return text;
}

std::string summaryText(const Figures& figures) {
    std::string out = "KOVRA-5120 line report, " + selectionText(figures);
    out += "\nruns: " + std::to_string(figures.runs) + " (";
    // Outcomes in kOutcomes order, each with the count at the same index of figures.outcomes.
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        out += std::string(i ? ", " : "") + kOutcomes[i] + " " + std::to_string(figures.outcomes[i]);
    }
    out += ")\nfirst-pass yield: " + percent(figures.firstPass) + "\nfinal yield: " + percent(figures.final) +
           "\nfailing inputs:";
    if (figures.failuresByInput.empty()) out += " none";
    // Each input's total is low plus high: low 2 and high 3 prints the input's name, then "5 (low
    // 2, high 3)".
    for (const InputFailures& input : figures.failuresByInput) {
        out += " " + input.input + " " + std::to_string(input.low + input.high) + " (low " + std::to_string(input.low) +
               ", high " + std::to_string(input.high) + ")";
    }
    // The singular word only for exactly one: "1 board", but "0 boards".
    const auto counted = [](std::size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
    const BurnInFigures& burnIn = figures.burnIn;
    out += "\nburn-in length: " + (burnIn.length ? std::to_string(*burnIn.length) + " cycles (the median first PASS)" : std::string("none (no first run passed)")) +
           "; first runs of " + counted(std::size_t(burnIn.boards), "board", "boards") + ", " + std::to_string(burnIn.failures) + " failed; ";
    // *burnIn.earlyLife is read only when there is a Weibull fit; without one, the text names
    // kFitFailures as the fewest failures that give a verdict.
    if (burnIn.weibull) {
        char shape[96];
        std::snprintf(shape, sizeof shape, " (Weibull shape %.2f, 95 %% %.2f to %.2f)", burnIn.weibull->shape, burnIn.weibull->shapeLower,
                      burnIn.weibull->shapeUpper);
        out += *burnIn.earlyLife + " failures" + shape;
    } else {
        out += "no verdict: fewer than " + std::to_string(kFitFailures) + " failures, or no fit";
    }
    out += "\nrunning now: " + counted(figures.running.size(), "board", "boards") + "\n";
    for (const Running& row : figures.running) {
        out += "  " + row.boardId + " on " + row.station + ": " + std::to_string(row.cyclesPassed) +
               " cycles passed, heartbeat " + std::to_string(row.heartbeatAgeS) + " s ago\n";
    }
    // A year's lost rows may be hundreds: the newest, and how many more.
    constexpr std::size_t kListed = 10;
    out += "lost: " + counted(figures.lost.size(), "run", "runs") + " (RUNNING, no heartbeat for over " +
           std::to_string(kLostSeconds) + " s)\n";
    // At most kListed lost runs, in the order figures.lost holds them: with 13 lost, 10 are listed
    // and "and 3 more" follows.
    for (std::size_t i = 0; i < figures.lost.size() && i < kListed; ++i) {
        const Lost& row = figures.lost[i];
        out += "  " + row.boardId + " on " + row.station + ": started " + row.startedAt + ", " + std::to_string(row.cyclesPassed) +
               " cycles passed, heartbeat " + std::to_string(row.heartbeatAgeS) + " s ago\n";
    }
    if (figures.lost.size() > kListed) out += "  and " + std::to_string(figures.lost.size() - kListed) + " more\n";
    return out;
}

}  // namespace line
