#include <nlohmann/json.hpp>

#include "Output.h"

namespace line {

namespace {

using Json = nlohmann::ordered_json;

Json yield(const Yield& yield) {
    const std::optional<double> share = yield.share();
    return share ? Json(*share) : Json(nullptr);
}

Json outcomeCounts(const OutcomeCounts& counts) {
    Json object = Json::object();
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) object[kOutcomes[i]] = counts[i];
    return object;
}

}  // namespace

std::string figuresJson(const Figures& figures) {
    Json out = Json::object();
    out["runs"] = figures.runs;
    out["outcomes"] = outcomeCounts(figures.outcomes);
    out["first_pass_yield"] = yield(figures.firstPass);
    out["final_yield"] = yield(figures.final);
    Json& inputs = out["failures_by_input"] = Json::array();
    for (const InputFailures& input : figures.failuresByInput) {
        inputs.push_back({{"input", input.input}, {"low", input.low}, {"high", input.high}});
    }
    Json& days = out["days"] = Json::array();
    for (const Day& day : figures.days) {
        Json entry = {{"day", day.day}, {"runs", day.runs}};
        entry.update(outcomeCounts(day.outcomes));
        days.push_back(std::move(entry));
    }
    Json& boards = out["boards"] = Json::array();
    for (const Board& board : figures.boards) {
        boards.push_back({{"board_id", board.boardId},
                          {"runs", board.runs},
                          {"latest_outcome", board.latestOutcome},
                          {"latest_at", board.latestAt}});
    }
    Json& running = out["running"] = Json::array();
    for (const Running& row : figures.running) {
        running.push_back({{"board_id", row.boardId},
                           {"station", row.station},
                           {"cycles_passed", row.cyclesPassed},
                           {"heartbeat_age_s", row.heartbeatAgeS},
                           {"stale", row.stale()}});
    }
    Json& failures = out["latest_failures"] = Json::array();
    for (const Failure& failure : figures.latestFailures) {
        failures.push_back({{"board_id", failure.boardId},
                            {"station", failure.station},
                            {"started_at", failure.startedAt},
                            {"input", failure.input},
                            {"phase", failure.phase},
                            {"cycle", failure.cycle},
                            {"byte", failure.byte},
                            {"last_screen", failure.lastScreen}});
    }
    // Text from the database is UTF-8 as the driver gave it; a byte that is not is replaced
    // rather than ending the program (with exceptions off, a throw would abort).
    return out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace line
