// The report's figures as JSON (nlohmann-json): its head, each board as its row comes, and its tail.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "Output.h"

namespace line {

namespace {

using Json = nlohmann::ordered_json;

Json optionalNumber(const std::optional<double>& value) {
    return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

Json optionalText(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

Json yield(const Yield& yield) {
    const std::optional<double> share = yield.share();
    return share ? Json(*share) : Json(nullptr);
}

Json outcomeCounts(const OutcomeCounts& counts) {
    Json object = Json::object();
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) object[kOutcomes[i]] = counts[i];
    return object;
}

// Text from the database is UTF-8 as the driver gave it; a byte that is not is replaced
// rather than ending the program (with exceptions off, a throw would abort).
std::string dumped(const Json& json, int indent) { return json.dump(indent, ' ', false, Json::error_handler_t::replace); }

// A text as a JSON string: as it stands where no byte of it needs escaping or checking (plain
// ASCII without quotes or backslashes, as board ids, outcomes and times are), else as dumped().
void appendString(std::string& out, const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
    });
    if (!plain) {
        out += dumped(Json(text), -1);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

}  // namespace

Json burnInJson(const BurnInFigures& figures) {
    Json out = Json::object();
    out["boards"] = figures.boards;
    out["failures"] = figures.failures;
    out["censored"] = figures.censored;
    out["length"] = figures.length ? Json(*figures.length) : Json(nullptr);
    Json& survival = out["survival"] = Json::array();
    for (const SurvivalStep& step : figures.survival) {
        survival.push_back({{"cycle", step.cycle},
                            {"at_risk", step.atRisk},
                            {"failed", step.failed},
                            {"survival", step.survival},
                            {"lower", optionalNumber(step.lower)},
                            {"upper", optionalNumber(step.upper)}});
    }
    out["survival_at_length"] = optionalNumber(figures.survivalAtLength);
    out["weibull"] = nullptr;
    if (const std::optional<WeibullFit>& fit = figures.weibull) {
        out["weibull"] = {{"shape", fit->shape},
                          {"scale", fit->scale},
                          {"shape_lower", fit->shapeLower},
                          {"shape_upper", fit->shapeUpper}};
    }
    out["early_life"] = optionalText(figures.earlyLife);
    out["length_for"] = nullptr;
    if (figures.lengthFor) {
        Json& lengthFor = out["length_for"] = Json::object();
        for (std::size_t i = 0; i < std::size(kLengthShares); ++i) lengthFor[kLengthShares[i].key] = (*figures.lengthFor)[i];
    }
    out["shorter"] = nullptr;
    if (figures.shorter) {
        Json& shorter = out["shorter"] = Json::object();
        for (std::size_t i = 0; i < std::size(kShorterShares); ++i) {
            shorter[kShorterShares[i].key] = {{"cycles", (*figures.shorter)[i].cycles},
                                              {"escaped", (*figures.shorter)[i].escaped}};
        }
    }
    Json& groups = out["groups"] = Json::array();
    for (const GroupFigures& group : figures.groups) {
        groups.push_back({{"value", optionalText(group.value)},
                          {"boards", group.boards},
                          {"failures", group.failures},
                          {"survival_at_length", optionalNumber(group.survivalAtLength)},
                          {"shape", optionalNumber(group.shape)},
                          {"logrank_p", optionalNumber(group.logrankP)}});
    }
    Json& fixtures = out["fixtures"] = Json::array();
    for (const CellFigures& cell : figures.cells) {
        fixtures.push_back({{"where", cell.where},
                            {"input", cell.input},
                            {"runs", cell.runs},
                            {"failures", cell.failures},
                            {"others_rate", optionalNumber(cell.othersRate)},
                            {"p", optionalNumber(cell.p)},
                            {"p_adjusted", optionalNumber(cell.pAdjusted)},
                            {"flagged", cell.flagged}});
    }
    return out;
}


std::string jsonHead(const Figures& figures) {
    Json out = Json::object();
    out["runs"] = figures.runs;
    out["outcomes"] = outcomeCounts(figures.outcomes);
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
    Json& running = out["running"] = Json::array();
    for (const Running& row : figures.running) {
        running.push_back({{"board_id", row.boardId},
                           {"station", row.station},
                           {"cycles_passed", row.cyclesPassed},
                           {"heartbeat_age_s", row.heartbeatAgeS}});
    }
    out["lost"] = figures.lost.size();
    Json& lost = out["lost_runs"] = Json::array();
    for (const Lost& row : figures.lost) {
        lost.push_back({{"board_id", row.boardId},
                        {"station", row.station},
                        {"started_at", row.startedAt},
                        {"cycles_passed", row.cyclesPassed},
                        {"heartbeat_age_s", row.heartbeatAgeS}});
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
    out["burn_in"] = burnInJson(figures.burnIn);
    // The object left open after its last key, for the boards that follow it.
    std::string text = dumped(out, 2);
    text.resize(text.size() - 2);  // "\n}"
    return text + ",\n  \"boards\": [";
}

std::string jsonBoard(const Board& board, bool first) {
    // A year's boards are millions: each is written as the library would write it, without
    // making a JSON value of it, unless a text of it needs escaping.
    std::string out(first ? "\n    " : ",\n    ");
    out.reserve(out.size() + 96 + board.boardId.size());
    out += "{\"board_id\":";
    appendString(out, board.boardId);
    out += ",\"runs\":";
    out += std::to_string(board.runs);
    out += ",\"latest_outcome\":";
    appendString(out, board.latestOutcome);
    out += ",\"latest_at\":";
    appendString(out, board.latestAt);
    out += '}';
    return out;
}

std::string jsonTail(const Figures& figures, bool anyBoard) {
    Json yields = Json::object();
    yields["first_pass_yield"] = yield(figures.firstPass);
    yields["final_yield"] = yield(figures.final);
    yields["boards_without_row"] = figures.boardsWithoutRow;
    // The yields' keys, after the boards they are summed from, in the head's indentation.
    std::string text = dumped(yields, 2);
    text = text.substr(1, text.size() - 2);  // without the braces: "\n  ...\n"
    return std::string(anyBoard ? "\n  ]," : "],") + text.substr(0, text.size() - 1) + "\n}\n";
}

}  // namespace line
