// The report as one HTML page that opens from a share or a mail: its style and its charts (SVG,
// drawn here) are inside it, and it loads nothing, no script, no font, no picture. Every text
// that came from the database is escaped before it goes in.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "Output.h"

namespace line {

namespace {

struct Colour {
    const char* outcome;
    const char* fill;
};
// One colour per outcome, the same in every chart, table and legend.
constexpr Colour kColours[] = {
    {"PASS", "#2e8540"}, {"FAIL", "#c62828"}, {"ERROR", "#ef8f00"}, {"ABORTED", "#8a8f98"}, {"RUNNING", "#1f6fd1"},
};
static_assert(std::size(kColours) == kOutcomes.size());
constexpr const char* kLowFill = "#6a3d9a";
constexpr const char* kHighFill = "#e377c2";
constexpr const char* kYieldStroke = "#111827";
// The lost runs listed on the page at most: the newest.
constexpr std::size_t kPageLost = 100;

const char* fillOf(std::string_view outcome) {
    for (const Colour& colour : kColours) {
        if (outcome == colour.outcome) return colour.fill;
    }
    return "#444";
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...) {
    va_list arguments, again;
    va_start(arguments, pattern);
    va_copy(again, arguments);
    const int size = std::vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    std::string text(std::size_t(size > 0 ? size : 0), '\0');
    std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

std::string count(std::int64_t value) { return std::to_string(value); }

std::string percent(std::optional<double> share) { return share ? format("%.1f %%", *share * 100.0) : "&ndash;"; }

// The top of a count axis of four steps, each 1, 2 or 5 times a power of ten, so that every
// tick is a whole count.
std::int64_t axisTop(std::int64_t most) {
    const std::int64_t least = (most + 3) / 4;
    for (std::int64_t power = 1;; power *= 10) {
        for (std::int64_t factor : {1, 2, 5}) {
            if (power * factor >= least) return 4 * power * factor;
        }
    }
}

// The drawing area of a chart in its own units; the SVG scales to the page's width.
struct Plot {
    static constexpr double width = 960, height = 260, left = 52, right = 52, top = 14, bottom = 44;
    static constexpr double innerWidth = width - left - right, innerHeight = height - top - bottom;
};

std::string svgOpen(const char* label) {
    return format("<svg class=\"chart\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"%s\">", Plot::width,
                  Plot::height, label);
}

// The left axis of counts up to `top`, with grid lines; the right one of shares, if asked.
std::string axes(std::int64_t top, bool shares) {
    std::string out;
    for (int tick = 0; tick <= 4; ++tick) {
        const double y = Plot::top + Plot::innerHeight * (1.0 - tick / 4.0);
        out += format("<line class=\"grid\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"/>", Plot::left,
                      Plot::width - Plot::right, y, y);
        out += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%lld</text>", Plot::left - 6,
                      y + 4, (long long)(top * tick / 4));
        if (shares) {
            out += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\">%d %%</text>", Plot::width - Plot::right + 6, y + 4,
                          tick * 25);
        }
    }
    return out;
}

std::string legendItem(const char* fill, const std::string& text, bool line = false) {
    return format("<span class=\"key\"><i class=\"%s\" style=\"background:%s\"></i>", line ? "line" : "box", fill) +
           text + "</span>";
}

// Runs per day, stacked by outcome, and the day's yield (PASS among the runs with a verdict).
std::string dayChart(const std::vector<Day>& days) {
    if (days.empty()) return "<p class=\"none\">No runs in the period.</p>";
    std::int64_t most = 1;
    for (const Day& day : days) most = std::max(most, day.runs);
    const std::int64_t top = axisTop(most);
    const double slot = Plot::innerWidth / double(days.size());
    const double barWidth = std::min(slot * 0.7, 56.0);
    // Every label where they fit, else every n-th: a day's label is about 44 units wide.
    const std::size_t labelEvery = std::max<std::size_t>(1, std::size_t(std::ceil(46.0 / slot)));
    std::string out = svgOpen("Runs and yield per day") + axes(top, true);
    std::string points, dots;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const Day& day = days[i];
        const double x = Plot::left + slot * (double(i) + 0.5);
        double base = Plot::top + Plot::innerHeight;
        for (std::size_t o = 0; o < kOutcomes.size(); ++o) {
            if (day.outcomes[o] == 0) continue;
            const double h = Plot::innerHeight * double(day.outcomes[o]) / double(top);
            base -= h;
            out += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"><title>", x - barWidth / 2,
                          base, barWidth, h, kColours[o].fill) +
                   escape(day.day) + format(": %lld %s</title></rect>", (long long)day.outcomes[o], kOutcomes[o]);
        }
        const std::int64_t verdicts = day.outcomes[0] + day.outcomes[1];
        if (verdicts > 0) {
            const double share = double(day.outcomes[0]) / double(verdicts);
            const double y = Plot::top + Plot::innerHeight * (1.0 - share);
            points += format("%.1f,%.1f ", x, y);
            dots += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\"><title>", x, y, kYieldStroke) +
                    escape(day.day) + format(": yield %.1f %%</title></circle>", share * 100.0);
        }
        if (i % labelEvery == 0) {
            out += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x,
                          Plot::height - Plot::bottom + 18) +
                   escape(day.day.size() == 10 ? day.day.substr(5) : day.day) + "</text>";
        }
    }
    out += "<polyline class=\"yield\" points=\"" + points + "\"/>" + dots;
    out += format("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">UTC day (month-day)</text>",
                  Plot::left + Plot::innerWidth / 2, Plot::height - 6);
    out += "</svg><p class=\"legend\">";
    for (const Colour& colour : kColours) out += legendItem(colour.fill, colour.outcome);
    out += legendItem(kYieldStroke, "yield of the day (PASS among PASS and FAIL)", true) + "</p>";
    return out;
}

// The failing inputs, most FAIL runs first, each bar split by phase, with the running share.
std::string paretoChart(const std::vector<InputFailures>& inputs) {
    if (inputs.empty()) return "<p class=\"none\">No FAIL runs in the period.</p>";
    std::int64_t most = 1, total = 0;
    for (const InputFailures& input : inputs) {
        most = std::max(most, input.low + input.high);
        total += input.low + input.high;
    }
    const std::int64_t top = axisTop(most);
    const double slot = Plot::innerWidth / double(inputs.size());
    const double barWidth = std::min(slot * 0.6, 90.0);
    std::string out = svgOpen("Failing inputs, most first, by phase") + axes(top, true);
    std::string points, dots;
    std::int64_t sofar = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const InputFailures& input = inputs[i];
        const double x = Plot::left + slot * (double(i) + 0.5);
        const double bottom = Plot::top + Plot::innerHeight;
        const double low = Plot::innerHeight * double(input.low) / double(top);
        const double high = Plot::innerHeight * double(input.high) / double(top);
        const std::string name = escape(input.input);
        out += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"><title>", x - barWidth / 2,
                      bottom - low, barWidth, low, kLowFill) +
               name + format(": %lld in the low phase</title></rect>", (long long)input.low);
        out += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"><title>", x - barWidth / 2,
                      bottom - low - high, barWidth, high, kHighFill) +
               name + format(": %lld in the high phase</title></rect>", (long long)input.high);
        out += format("<text class=\"value\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%lld</text>", x,
                      bottom - low - high - 5, (long long)(input.low + input.high));
        out += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x, Plot::height - Plot::bottom + 18) +
               name + "</text>";
        sofar += input.low + input.high;
        const double y = Plot::top + Plot::innerHeight * (1.0 - double(sofar) / double(total));
        points += format("%.1f,%.1f ", x, y);
        dots += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"%s\"><title>%.1f %% of FAIL runs so far</title></circle>",
                       x, y, kYieldStroke, 100.0 * double(sofar) / double(total));
    }
    out += "<polyline class=\"yield\" points=\"" + points + "\"/>" + dots;
    out += format("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">failing input</text>",
                  Plot::left + Plot::innerWidth / 2, Plot::height - 6);
    out += "</svg><p class=\"legend\">" + legendItem(kLowFill, "FAIL in the low phase") +
           legendItem(kHighFill, "FAIL in the high phase") + legendItem(kYieldStroke, "share of all FAIL runs, so far", true) +
           "</p>";
    return out;
}

// Each running board's heartbeat against the limit past which its run is taken as lost.
std::string runningTable(const std::vector<Running>& running) {
    if (running.empty()) return "<p class=\"none\">No board is on burn-in now.</p>";
    constexpr double meterWidth = 180;
    std::string out = "<table><thead><tr><th>board</th><th>station</th><th class=\"n\">cycles passed</th>"
                      "<th class=\"n\">heartbeat</th><th>age against the " + count(kLostSeconds) +
                      " s limit</th></tr></thead><tbody>";
    for (const Running& row : running) {
        const double age = std::clamp(double(row.heartbeatAgeS), 0.0, double(kLostSeconds));
        out += "<tr><td>" + escape(row.boardId) + "</td><td>" + escape(row.station) + "</td><td class=\"n\">" +
               count(row.cyclesPassed) + "</td><td class=\"n\">" + count(row.heartbeatAgeS) + " s ago</td><td>" +
               format("<svg class=\"meter\" viewBox=\"0 0 %.0f 14\" width=\"%.0f\" height=\"14\" role=\"img\" "
                      "aria-label=\"%lld s\"><rect width=\"%.0f\" height=\"14\" fill=\"#e5e7eb\"/>"
                      "<rect width=\"%.1f\" height=\"14\" fill=\"%s\"/></svg>",
                      meterWidth, meterWidth, (long long)row.heartbeatAgeS, meterWidth, meterWidth * age / double(kLostSeconds),
                      fillOf("RUNNING")) +
               "</td></tr>";
    }
    return out + "</tbody></table>";
}

// What is left out of a table, said under it, so that a long period still reads at a glance.
std::string restNote(std::int64_t rest, const char* what) {
    return rest > 0 ? "<p class=\"none\" id=\"" + std::string(what) + "-rest\">and <b>" + count(rest) + "</b> more " + what +
                          " (every one is in the report's --json)</p>"
                    : std::string();
}

// The runs whose station went away while they ran, newest first.
std::string lostTable(const std::vector<Lost>& lost) {
    if (lost.empty()) return "<p class=\"none\">No run was lost in the period.</p>";
    std::string out = "<table><thead><tr><th>board</th><th>station</th><th>started (UTC)</th><th class=\"n\">cycles passed</th>"
                      "<th class=\"n\">last heartbeat</th></tr></thead><tbody>";
    for (std::size_t i = 0; i < lost.size() && i < kPageLost; ++i) {
        const Lost& row = lost[i];
        out += "<tr><td>" + escape(row.boardId) + "</td><td>" + escape(row.station) + "</td><td>" + escape(row.startedAt) +
               "</td><td class=\"n\">" + count(row.cyclesPassed) + "</td><td class=\"n\">" + count(row.heartbeatAgeS) +
               " s ago</td></tr>";
    }
    return out + "</tbody></table>" + restNote(std::int64_t(lost.size()) - std::int64_t(kPageLost), "lost runs");
}

std::string outcomeBadge(const std::string& outcome) {
    return std::string("<span class=\"badge\" style=\"background:") + fillOf(outcome) + "\">" + escape(outcome) + "</span>";
}

std::string boardsTable(const Figures& figures) {
    if (figures.boards == 0) return "<p class=\"none\">No board ran in the period.</p>";
    std::string out = "<table><thead><tr><th>board</th><th class=\"n\">runs</th><th>latest outcome</th>"
                      "<th>latest run started (UTC)</th></tr></thead><tbody>";
    for (const Board& board : figures.lookFirst) {
        out += "<tr><td>" + escape(board.boardId) + "</td><td class=\"n\">" + count(board.runs) + "</td><td>" +
               outcomeBadge(board.latestOutcome) + "</td><td>" + escape(board.latestAt) + "</td></tr>";
    }
    return out + "</tbody></table>" + restNote(figures.boards - std::int64_t(figures.lookFirst.size()), "boards");
}

std::string failureList(const std::vector<Failure>& failures) {
    if (failures.empty()) return "<p class=\"none\">No FAIL runs in the period.</p>";
    std::string out;
    for (const Failure& failure : failures) {
        out += "<article class=\"failure\"><h3>" + escape(failure.boardId) + ": " + escape(failure.input) + " read " +
               count(failure.byte) + " in the " + escape(failure.phase) + " phase of cycle " + count(failure.cycle) +
               "</h3><p class=\"meta\">on " + escape(failure.station) + ", started " + escape(failure.startedAt) +
               "</p><pre>" + escape(failure.lastScreen) + "</pre></article>";
    }
    return out;
}

std::string tile(const char* name, const std::string& value, const std::string& note) {
    return std::string("<div class=\"tile\"><div class=\"name\">") + name + "</div><div class=\"value\">" + value +
           "</div><div class=\"note\">" + note + "</div></div>";
}

std::string yieldNote(const Yield& yield) {
    return yield.boards == 0 ? std::string("no board counts") : count(yield.passed) + " of " + count(yield.boards) + " boards";
}

constexpr char kStyle[] = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; background: #f3f4f6; color: #111827;
       font: 14px/1.45 "Segoe UI", "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
main { max-width: 980px; margin: 0 auto; padding: 16px; }
header { display: flex; justify-content: space-between; align-items: baseline; flex-wrap: wrap; gap: 8px;
         border-bottom: 3px solid #1f2937; margin-bottom: 14px; }
h1 { font-size: 22px; margin: 0 0 6px; }
h2 { font-size: 16px; margin: 0 0 8px; }
h3 { font-size: 14px; margin: 0 0 2px; }
.period { color: #374151; }
section { background: #fff; border: 1px solid #d1d5db; border-radius: 6px; padding: 12px 14px; margin-bottom: 14px;
          break-inside: avoid; }
.tiles { display: grid; grid-template-columns: repeat(5, 1fr); gap: 10px; margin-bottom: 14px; }
.tile { background: #fff; border: 1px solid #d1d5db; border-radius: 6px; padding: 10px 12px; }
.tile .name { color: #4b5563; font-size: 12px; text-transform: uppercase; letter-spacing: .04em; }
.tile .value { font-size: 28px; font-weight: 600; }
.tile .note { color: #4b5563; font-size: 12px; }
.outcomes { margin: 0 0 14px; }
.chart { width: 100%; height: auto; display: block; }
.chart .grid { stroke: #e5e7eb; }
.chart .tick { font-size: 12px; fill: #4b5563; }
.chart .label { font-size: 12px; fill: #374151; }
.chart .value { font-size: 12px; fill: #111827; font-weight: 600; }
.chart .yield { fill: none; stroke: #111827; stroke-width: 2; }
.legend { margin: 6px 0 0; font-size: 12px; color: #374151; }
.key { margin-right: 14px; white-space: nowrap; }
.key i { display: inline-block; vertical-align: middle; margin-right: 5px; }
.key i.box { width: 12px; height: 12px; }
.key i.line { width: 16px; height: 3px; }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid #e5e7eb; vertical-align: middle; }
th { font-size: 12px; color: #4b5563; font-weight: 600; }
.n { text-align: right; font-variant-numeric: tabular-nums; }
.badge { display: inline-block; padding: 0 7px; border-radius: 9px; color: #fff; font-size: 12px; font-weight: 600; }
.badge.ok { background: #1f6fd1; }
.badge.bad { background: #c62828; }
.failure { border-top: 1px solid #e5e7eb; padding-top: 8px; margin-top: 8px; }
.failure:first-of-type { border-top: 0; margin-top: 0; padding-top: 0; }
.meta { margin: 0 0 4px; color: #4b5563; font-size: 12px; }
pre { margin: 0; background: #111827; color: #e5e7eb; padding: 8px 10px; border-radius: 4px; font-size: 12px;
      line-height: 1.3; white-space: pre-wrap; word-break: break-all; max-height: 22em; overflow: auto; }
.none { color: #4b5563; margin: 0; }
@media (max-width: 720px) { .tiles { grid-template-columns: repeat(2, 1fr); } }
@media print {
  @page { size: A4; margin: 12mm; }
  body { background: #fff; font-size: 11px; }
  main { max-width: none; padding: 0; }
  * { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
  section, .tile { border-color: #9ca3af; }
  pre { max-height: none; overflow: visible; background: #fff; color: #111827; border: 1px solid #9ca3af; }
  article.failure { break-inside: avoid; }
}
)";

}  // namespace

std::string pageHtml(const Figures& figures, const std::string& generatedAt) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                      "<title>KOVRA-5120 line report</title><style>";
    out += kStyle;
    out += "</style></head><body><main><header><h1>KOVRA-5120 line report</h1><div class=\"period\">" + escape(selectionText(figures)) +
           " &middot; made " + escape(generatedAt) + "</div></header>";
    out += "<div class=\"tiles\">" +
           tile("runs", "<span id=\"runs\">" + count(figures.runs) + "</span>", "started in the period") +
           tile("first-pass yield", "<span id=\"first-pass-yield\">" + percent(figures.firstPass.share()) + "</span>",
                yieldNote(figures.firstPass)) +
           tile("final yield", "<span id=\"final-yield\">" + percent(figures.final.share()) + "</span>",
                yieldNote(figures.final)) +
           tile("running now", "<span id=\"running\">" + count(std::int64_t(figures.running.size())) + "</span>",
                "reporting within " + count(kLostSeconds) + " s") +
           tile("lost", "<span id=\"lost\">" + count(std::int64_t(figures.lost.size())) + "</span>",
                "started in the period, station gone") +
           "</div>";
    out += "<p class=\"outcomes legend\" id=\"outcomes\">";
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        out += legendItem(kColours[i].fill, std::string(kOutcomes[i]) + " <b data-outcome=\"" + kOutcomes[i] + "\">" +
                                                count(figures.outcomes[i]) + "</b>");
    }
    out += "</p>";
    out += "<section id=\"days\"><h2>Runs and yield per day</h2>" + dayChart(figures.days) + "</section>";
    out += "<section id=\"inputs\"><h2>Failing inputs (FAIL runs by phase)</h2>" + paretoChart(figures.failuresByInput) +
           "</section>";
    out += "<section id=\"running-now\"><h2>On burn-in now</h2>" + runningTable(figures.running) + "</section>";
    out += "<section id=\"lost-runs\"><h2>Lost: RUNNING, no heartbeat for over " + count(kLostSeconds) + " s</h2>" +
           lostTable(figures.lost) + "</section>";
    out += "<section id=\"boards\"><h2>Boards, those that need a look first</h2><p class=\"legend\">A latest verdict of FAIL, "
           "then no verdict (ERROR, ABORTED, on burn-in), then passed after more than one run, then passed at once; more runs "
           "first.</p>" + boardsTable(figures) + "</section>";
    out += "<section id=\"failures\"><h2>Latest failures and their last screen</h2>" + failureList(figures.latestFailures) +
           "</section>";
    out += "</main></body></html>\n";
    return out;
}

}  // namespace line
