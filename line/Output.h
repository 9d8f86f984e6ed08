// The report's three forms of the same figures: JSON for other tools, a short text for a
// console, and one self-contained HTML page for people.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Figures.h"

namespace line {

// The burn-in's figures as the report's "burn_in" object.
nlohmann::ordered_json burnInJson(const BurnInFigures& figures);
// The JSON in three parts, so that its boards go out one by one as they are fetched: the head
// (the keys read before the boards) with the boards' array opened, each board, and the end, with
// the yields, which are summed from the boards.
std::string jsonHead(const Figures& figures);
std::string jsonBoard(const Board& board, bool first);
std::string jsonTail(const Figures& figures, bool anyBoard);
// What the figures are of, in words: "2026-11-02 to 2026-11-03 (UTC, both included)", "all
// time, board B-0415". Not escaped.
std::string selectionText(const Figures& figures);
std::string summaryText(const Figures& figures);
// `generatedAt` is the time the page was made, shown in its header as it is.
std::string pageHtml(const Figures& figures, const std::string& generatedAt);

}  // namespace line
