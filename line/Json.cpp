// The report's figures as JSON (nlohmann-json): its head, each board as its row comes, and its tail.
#include <algorithm>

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
