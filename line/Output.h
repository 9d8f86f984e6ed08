// The report's three forms of the same figures: JSON for other tools, a short text for a
// console, and one self-contained HTML page for people.
#pragma once

#include <string>

#include "Figures.h"

namespace line {

std::string figuresJson(const Figures& figures);
// What the figures are of, in words: "2026-11-02 to 2026-11-03 (UTC, both included)", "all
// time, board B-0415". Not escaped.
std::string selectionText(const Figures& figures);
std::string summaryText(const Figures& figures);
// `generatedAt` is the time the page was made, shown in its header as it is.
std::string pageHtml(const Figures& figures, const std::string& generatedAt);

}  // namespace line
