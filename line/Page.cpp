// The report as one HTML page that opens from a share or a mail: its style and its charts (SVG,
// drawn here) are inside it, and it loads nothing, no script, no font, no picture. Every text
// that came from the database is escaped before it goes in.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string_view>

#include "Output.h"
#include "Palette.h"
#include "Text.h"

namespace line {

namespace {

// Fills and strokes are palette CSS variables that the browser resolves, so the charts change
// colour with kPaletteCss alone and carry no colour values of their own.
constexpr const char* kLowFill = "var(--low-phase)";
constexpr const char* kHighFill = "var(--high-phase)";
constexpr const char* kYieldStroke = "var(--ink)";
constexpr const char* kCurveStroke = "var(--slate)";

// The ids of the page's elements that its checks read (tests/page_dom.py gives them the text
// and the tables under each): each named here once.
namespace id {
// Each id the page's checks read is spelled once here and written through idOf, so a renamed id
// changes in one place only.
constexpr char kRuns[] = "runs", kFirstPassYield[] = "first-pass-yield", kFinalYield[] = "final-yield",
               kRunning[] = "running", kLost[] = "lost", kOutcomeCounts[] = "outcomes";
constexpr char kDays[] = "days", kInputs[] = "inputs", kRunningNow[] = "running-now", kLostRuns[] = "lost-runs",
               kBoards[] = "boards", kFailures[] = "failures";
constexpr char kBoardsRest[] = "boards-rest", kLostRunsRest[] = "lost-runs-rest";
constexpr char kBurnIn[] = "burn-in", kBurnInEmpty[] = "burn-in-empty", kBurnInPopulation[] = "burn-in-population",
               kSurvivalChart[] = "survival-chart", kWeibullChart[] = "weibull-chart", kWeibullVerdict[] = "weibull-verdict",
               kBurnInNoLength[] = "burn-in-no-length", kBurnInLength[] = "burn-in-length", kLengthFor[] = "length-for",
               kShorter[] = "shorter", kBurnInGroups[] = "burn-in-groups", kFixtures[] = "fixtures";
}  // namespace id

// ` id="…"`, for an element's opening tag.
std::string idOf(const char* name) { return std::string(" id=\"") + name + "\""; }
// The lost runs listed on the page at most: the newest.
constexpr std::size_t kPageLost = 100;

// Finds the outcome's index in kOutcomes and returns the colour at the same index in
// kOutcomeColours. Any text not in the list, including an empty one, gets kOtherColour.
const char* fillOf(std::string_view outcome) {
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        if (outcome == kOutcomes[i]) return kOutcomeColours[i];
    }
    return kOtherColour;
}

// Every text that came from the database passes through here before it enters the markup. The
// helpers that return markup of their own, such as percent's dash entity, are not passed through
// it again.
std::string escape(std::string_view text) { return markupText(text, Markup::Html); }

// The format attribute lets GCC-compatible compilers check each call's arguments against its
// pattern, as they do for printf.
[[gnu::format(printf, 1, 2)]] std::string format(const char* pattern, ...) {
    va_list arguments, again;
    va_start(arguments, pattern);
    // A va_list can be walked only once, so a copy is kept for the second vsnprintf that writes
    // the text.
    va_copy(again, arguments);
    // A null buffer of size zero makes vsnprintf return only the length the text would have,
    // without writing anything.
    const int size = std::vsnprintf(nullptr, 0, pattern, arguments);
    va_end(arguments);
    // A negative length, which vsnprintf returns on an encoding error, gives an empty string
    // instead of a huge size.
    std::string text(std::size_t(size > 0 ? size : 0), '\0');
    // The size passed is one more than the text because vsnprintf always ends with a terminator.
    // That terminator lands on the string's own final null position.
    std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    va_end(again);
    return text;
}

std::string count(std::int64_t value) { return std::to_string(value); }

// Returns markup, not plain text: 0.8734 becomes "87.3 %", and a missing share becomes the en-dash
// entity, which callers insert unescaped.
std::string percent(std::optional<double> share) { return share ? format("%.1f %%", *share * 100.0) : "&ndash;"; }

// The top of a count axis of four steps, each 1, 2 or 5 times a power of ten, so that every
// tick is a whole count.
std::int64_t axisTop(std::int64_t most) {
    // The least step that four steps must reach, rounded up. For most = 37, least is 10: the
    // values 1, 2 and 5 are too small, 10 fits, so the axis top is 40 and the ticks are 0, 10, 20,
    // 30 and 40.
    const std::int64_t least = (most + 3) / 4;
    for (std::int64_t power = 1;; power *= 10) {
        for (std::int64_t factor : {1, 2, 5}) {
            // The result is always four times a step, so top * tick / 4 in axes is a whole count
            // for every tick. For a most of 0 or 1 the top is 4.
            if (power * factor >= least) return 4 * power * factor;
        }
    }
}

// The drawing area of a chart in its own units; the SVG scales to the page's width.
struct Plot {
    // Every chart shares a 960 by 260 viewBox. The plot inside it is 856 units wide and 202 high,
    // with room on the left and right for the two axes' labels and room below for tick and axis
    // names.
    static constexpr double width = 960, height = 260, left = 52, right = 52, top = 14, bottom = 44;
    static constexpr double innerWidth = width - left - right, innerHeight = height - top - bottom;
};

// Every chart's frame: the SVG's opening tag, with an id and data of its own where given.
std::string svgOpen(const char* label, const char* id = nullptr, const std::string& data = {}) {
    // The label goes into aria-label as it is and data is appended raw, so both must already be
    // markup. The callers here pass fixed text and numbers formatted by this file.
    return "<svg class=\"chart\"" + (id ? idOf(id) : std::string()) +
           format(" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"%s\"", Plot::width, Plot::height, label) + data + ">";
}

// A grid line across the plot at `y`, labelled on the left.
std::string gridLine(double y, const std::string& label) {
    // The label ends 6 units left of the plot. It is placed 4 units below the line so that 12-unit
    // text sits centred on the line.
    return format("<line class=\"grid\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"/>", Plot::left,
                  Plot::width - Plot::right, y, y) +
           format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">", Plot::left - 6, y + 4) + label +
           "</text>";
}

// The left axis of counts up to `top`, with grid lines; the right one of shares, if asked.
std::string axes(std::int64_t top, bool shares) {
    std::string out;
    // Five lines at 0, 25, 50, 75 and 100 percent of the plot's height. The count labels and the
    // share labels on the right share these heights, so a yield of 50 % lines up with half the
    // count axis.
    for (int tick = 0; tick <= 4; ++tick) {
        const double y = Plot::top + Plot::innerHeight * (1.0 - tick / 4.0);
        out += gridLine(y, count(top * tick / 4));
        if (shares) {
            out += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\">%d %%</text>", Plot::width - Plot::right + 6, y + 4,
                          tick * 25);
        }
    }
    return out;
}

// The text goes in unescaped, since callers pass markup such as bold counts. The box or line
// swatch takes its colour as an inline background.
std::string legendItem(const char* fill, const std::string& text, bool line = false) {
    return format("<span class=\"key\"><i class=\"%s\" style=\"background:%s\"></i>", line ? "line" : "box", fill) +
           text + "</span>";
}

// Runs per day, stacked by outcome, and the day's yield (PASS among the runs with a verdict).
std::string dayChart(const std::vector<Day>& days) {
    // Starts at 1 so that a period whose days all have zero runs still gets an axis top of 4,
    // rather than asking axisTop for zero.
    if (days.empty()) return "<p class=\"none\">No runs in the period.</p>";
    std::int64_t most = 1;
    for (const Day& day : days) most = std::max(most, day.runs);
    const std::int64_t top = axisTop(most);
    // Each day gets an equal slot of the plot's width, and its bar is 70 % of that slot but never
    // wider than 56 units, so a short period does not draw slabs.
    const double slot = Plot::innerWidth / double(days.size());
    const double barWidth = std::min(slot * 0.7, 56.0);
    // Every label where they fit, else every n-th: a day's label is about 44 units wide.
    const std::size_t labelEvery = std::max<std::size_t>(1, std::size_t(std::ceil(46.0 / slot)));
    std::string out = svgOpen("Runs and yield per day") + axes(top, true);
    std::string points, dots;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const Day& day = days[i];
        const double x = Plot::left + slot * (double(i) + 0.5);
        // Bars stack upward from the plot's bottom in kOutcomes order: each outcome's rect starts
        // where the previous one ended, and outcomes with no runs are skipped so that no empty
        // rect is drawn.
        double base = Plot::top + Plot::innerHeight;
        for (std::size_t o = 0; o < kOutcomes.size(); ++o) {
            if (day.outcomes[o] == 0) continue;
            const double h = Plot::innerHeight * double(day.outcomes[o]) / double(top);
            base -= h;
            out += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" style=\"fill:%s\"><title>", x - barWidth / 2,
                          base, barWidth, h, kOutcomeColours[o]) +
                   escape(day.day) + format(": %lld %s</title></rect>", (long long)day.outcomes[o], kOutcomes[o]);
        }
        // The day's yield is outcome 0 among outcomes 0 and 1, which the legend calls PASS among
        // PASS and FAIL. A day with neither gets no point, so the line joins the neighbouring days
        // with verdicts across it.
        const std::int64_t verdicts = day.outcomes[0] + day.outcomes[1];
        if (verdicts > 0) {
            const double share = double(day.outcomes[0]) / double(verdicts);
            const double y = Plot::top + Plot::innerHeight * (1.0 - share);
            points += format("%.1f,%.1f ", x, y);
            dots += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" style=\"fill:%s\"><title>", x, y, kYieldStroke) +
                    escape(day.day) + format(": yield %.1f %%</title></circle>", share * 100.0);
        }
        // A 10-character day loses its first five characters, leaving the month-day the axis label
        // names. A day of any other length is shown whole.
        if (i % labelEvery == 0) {
            out += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x,
                          Plot::height - Plot::bottom + 18) +
                   escape(day.day.size() == 10 ? day.day.substr(5) : day.day) + "</text>";
        }
    }
    // The line is drawn after every bar so that it lies on top of them, and the dots are drawn
    // after the line so each dot's title shows on hover.
    out += "<polyline class=\"yield\" points=\"" + points + "\"/>" + dots;
    out += format("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">UTC day (month-day)</text>",
                  Plot::left + Plot::innerWidth / 2, Plot::height - 6);
    out += "</svg><p class=\"legend\">";
    for (std::size_t o = 0; o < kOutcomes.size(); ++o) out += legendItem(kOutcomeColours[o], kOutcomes[o]);
    out += legendItem(kYieldStroke, "yield of the day (PASS among PASS and FAIL)", true) + "</p>";
    return out;
}

// The failing inputs, most FAIL runs first, each bar split by phase, with the running share.
std::string paretoChart(const std::vector<InputFailures>& inputs) {
    // Inputs are drawn in the order given, and the bar height comes from most, the largest total
    // of low and high runs.
    if (inputs.empty()) return "<p class=\"none\">No FAIL runs in the period.</p>";
    std::int64_t most = 1, total = 0;
    for (const InputFailures& input : inputs) {
        most = std::max(most, input.low + input.high);
        total += input.low + input.high;
    }
    // As in dayChart, most starts at 1 so the axis always has a top of at least 4.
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
        // Both phases are scaled to the same axis top. The high-phase rect starts where the low
        // one ends, so the bar's full height is the input's total, and that total is written 5
        // units above it.
        const double low = Plot::innerHeight * double(input.low) / double(top);
        const double high = Plot::innerHeight * double(input.high) / double(top);
        const std::string name = escape(input.input);
        out += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" style=\"fill:%s\"><title>", x - barWidth / 2,
                      bottom - low, barWidth, low, kLowFill) +
               name + format(": %lld in the low phase</title></rect>", (long long)input.low);
        out += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" style=\"fill:%s\"><title>", x - barWidth / 2,
                      bottom - low - high, barWidth, high, kHighFill) +
               name + format(": %lld in the high phase</title></rect>", (long long)input.high);
        out += format("<text class=\"value\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%lld</text>", x,
                      bottom - low - high - 5, (long long)(input.low + input.high));
        out += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x, Plot::height - Plot::bottom + 18) +
               name + "</text>";
        sofar += input.low + input.high;
        // The running share is the FAIL runs counted up to and including this input, divided by
        // all of them, so the last point always sits at 100 %. With totals 6, 3 and 1, the points
        // are at 60, 90 and 100 %.
        const double y = Plot::top + Plot::innerHeight * (1.0 - double(sofar) / double(total));
        points += format("%.1f,%.1f ", x, y);
        dots += format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" style=\"fill:%s\"><title>%.1f %% of FAIL runs so far</title></circle>",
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
        // The age is held between zero and the lost limit for the meter only; the table cell still
        // shows the real age. An age of half the limit fills 90 of the 180 units, and any age past
        // the limit fills the meter.
        const double age = std::clamp(double(row.heartbeatAgeS), 0.0, double(kLostSeconds));
        out += "<tr><td>" + escape(row.boardId) + "</td><td>" + escape(row.station) + "</td><td class=\"n\">" +
               count(row.cyclesPassed) + "</td><td class=\"n\">" + count(row.heartbeatAgeS) + " s ago</td><td>" +
               format("<svg class=\"meter\" viewBox=\"0 0 %.0f 14\" width=\"%.0f\" height=\"14\" role=\"img\" "
                      "aria-label=\"%lld s\"><rect width=\"%.0f\" height=\"14\" style=\"fill:var(--grid)\"/>"
                      "<rect width=\"%.1f\" height=\"14\" style=\"fill:%s\"/></svg>",
                      meterWidth, meterWidth, (long long)row.heartbeatAgeS, meterWidth, meterWidth * age / double(kLostSeconds),
                      fillOf("RUNNING")) +
               "</td></tr>";
    }
    return out + "</tbody></table>";
}

// What is left out of a table, said under it, so that a long period still reads at a glance.
std::string restNote(std::int64_t rest, const char* what, const char* name) {
    // rest is the number of rows left out of the table. With 130 lost runs, 100 rows are shown and
    // the note says "and 30 more lost runs". A rest of zero or below writes nothing.
    return rest > 0 ? "<p class=\"none\"" + idOf(name) + ">and <b>" + count(rest) + "</b> more " + what +
                          " (every one is in the report's --json)</p>"
                    : std::string();
}

// The runs whose station went away while they ran, newest first.
std::string lostTable(const std::vector<Lost>& lost) {
    if (lost.empty()) return "<p class=\"none\">No run was lost in the period.</p>";
    std::string out = "<table><thead><tr><th>board</th><th>station</th><th>started (UTC)</th><th class=\"n\">cycles passed</th>"
                      "<th class=\"n\">last heartbeat</th></tr></thead><tbody>";
    // Only the first kPageLost rows are listed, in the order the figures give, which the heading
    // calls newest first.
    for (std::size_t i = 0; i < lost.size() && i < kPageLost; ++i) {
        const Lost& row = lost[i];
        out += "<tr><td>" + escape(row.boardId) + "</td><td>" + escape(row.station) + "</td><td>" + escape(row.startedAt) +
               "</td><td class=\"n\">" + count(row.cyclesPassed) + "</td><td class=\"n\">" + count(row.heartbeatAgeS) +
               " s ago</td></tr>";
    }
    return out + "</tbody></table>" + restNote(std::int64_t(lost.size()) - std::int64_t(kPageLost), "lost runs", id::kLostRunsRest);
}

std::string outcomeBadge(const std::string& outcome) {
    // The badge colour comes from fillOf, so an outcome not in kOutcomes still shows, in
    // kOtherColour. Its text is escaped because it comes from the database.
    return std::string("<span class=\"badge\" style=\"background:") + fillOf(outcome) + "\">" + escape(outcome) + "</span>";
}

std::string boardsTable(const Figures& figures) {
    // This tests the board count, not lookFirst, so a period with boards but an empty lookFirst
    // still draws an empty table and a rest note.
    if (figures.boards == 0) return "<p class=\"none\">No board ran in the period.</p>";
    std::string out = "<table><thead><tr><th>board</th><th class=\"n\">runs</th><th>latest outcome</th>"
                      "<th>latest run started (UTC)</th></tr></thead><tbody>";
    for (const Board& board : figures.lookFirst) {
        out += "<tr><td>" + escape(board.boardId) + "</td><td class=\"n\">" + count(board.runs) + "</td><td>" +
               outcomeBadge(board.latestOutcome) + "</td><td>" + escape(board.latestAt) + "</td></tr>";
    }
    // The rest is every board in the period minus those listed in lookFirst, so the note counts
    // the boards the page leaves out.
    return out + "</tbody></table>" + restNote(figures.boards - std::int64_t(figures.lookFirst.size()), "boards", id::kBoardsRest);
}

std::string failureList(const std::vector<Failure>& failures) {
    if (failures.empty()) return "<p class=\"none\">No FAIL runs in the period.</p>";
    std::string out;
    for (const Failure& failure : failures) {
        // The heading puts the board, the input, the byte it read, the phase and the cycle into
        // one line. Each text from the database is escaped separately, and the counts are plain
        // integers.
        out += "<article class=\"failure\"><h3>" + escape(failure.boardId) + ": " + escape(failure.input) + " read " +
               count(failure.byte) + " in the " + escape(failure.phase) + " phase of cycle " + count(failure.cycle) +
               "</h3><p class=\"meta\">on " + escape(failure.station) + ", started " + escape(failure.startedAt) +
               "</p><pre>" + escape(failure.lastScreen) + "</pre></article>";
    }
    return out;
}

// The value and note are inserted as given, since callers pass markup such as an id span or the
// dash entity.
std::string tile(const char* name, const std::string& value, const std::string& note) {
    return std::string("<div class=\"tile\"><div class=\"name\">") + name + "</div><div class=\"value\">" + value +
           "</div><div class=\"note\">" + note + "</div></div>";
}

std::string yieldNote(const Yield& yield) {
    // With no boards counted the note says so, rather than "0 of 0 boards" under a dash.
    return yield.boards == 0 ? std::string("no board counts") : count(yield.passed) + " of " + count(yield.boards) + " boards";
}

// ---- The burn-in's length: what the first runs of the period say about how long it must be.

std::string decimal(std::optional<double> value) { return value ? format("%.2f", *value) : "&ndash;"; }

// A probability as a line engineer reads it: three decimals, or its power of ten when smaller.
std::string probability(std::optional<double> p) {
    // A missing value becomes the dash entity. 0.0123 prints as 0.012, and 0.0004, which would
    // print as 0.000, prints as 4.0e-04 instead.
    if (!p) return "&ndash;";
    return *p < 0.001 ? format("%.1e", *p) : format("%.3f", *p);
}

// A chart's axes as data: its value ranges and its plot area in the SVG's units, so that what it
// draws can be read back as values (the page check does).
struct Axes {
    // The value ranges of the two axes. Both ranges must have a nonzero width, since x and y
    // divide by xHigh - xLow and yHigh - yLow.
    double xLow, xHigh, yLow, yHigh;
    // With xLow 0 and xHigh 400, the value 100 lands a quarter of the way across the plot, at 52 +
    // 214 = 266.
    double x(double value) const { return Plot::left + Plot::innerWidth * (value - xLow) / (xHigh - xLow); }
    // Inverted because SVG's y grows downward: yHigh maps to the plot's top at 14 and yLow to its
    // bottom at 216.
    double y(double value) const { return Plot::top + Plot::innerHeight * (1.0 - (value - yLow) / (yHigh - yLow)); }
    std::string svgOpen(const char* id, const char* label) const {
        // The data attributes carry the ranges at nine significant digits and the plot rectangle
        // in SVG units. That lets a reader turn any drawn coordinate back into a value without
        // knowing these constants.
        return line::svgOpen(label, id,
                             format(" data-x=\"%.9g %.9g\" data-y=\"%.9g %.9g\" data-plot=\"%.0f %.0f %.0f %.0f\"", xLow, xHigh,
                                    yLow, yHigh, Plot::left, Plot::top, Plot::innerWidth, Plot::innerHeight));
    }
    // Four steps on each axis, labelled as given.
    std::string grid(const std::function<std::string(double)>& xLabel, const std::function<std::string(double)>& yLabel,
                     const char* xName, const char* yName) const {
        std::string out;
        for (int tick = 0; tick <= 4; ++tick) {
            // Both axes get five evenly spaced ticks from low to high, each labelled through the
            // caller's function, so a log axis can label its ticks in cycles.
            const double yValue = yLow + (yHigh - yLow) * tick / 4.0, xValue = xLow + (xHigh - xLow) * tick / 4.0;
            out += gridLine(y(yValue), yLabel(yValue));
            out += format("<text class=\"tick\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">", x(xValue),
                          Plot::height - Plot::bottom + 18) +
                   xLabel(xValue) + "</text>";
        }
        out += format("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>",
                      Plot::left + Plot::innerWidth / 2, Plot::height - 6, xName);
        // The y axis name is rotated a quarter turn around its own anchor at x = 12, halfway down
        // the plot, so it reads upward along the left edge.
        out += format("<text class=\"label\" x=\"%.1f\" y=\"%.1f\" transform=\"rotate(-90 %.1f %.1f)\" "
                      "text-anchor=\"middle\">%s</text>",
                      12.0, Plot::top + Plot::innerHeight / 2, 12.0, Plot::top + Plot::innerHeight / 2, yName);
        return out;
    }
};

// The curve's steps as drawn: a line has one point per failure cycle, thousands on a big line,
// while the chart is under a thousand units wide. Steps whose cycles fall within half a unit of
// each other are drawn as one, at the last of their cycles and its level: every level the curve
// takes at a drawn step is exact, and no step moves sideways by more than half a unit (less than
// a pixel). The path stays a few thousand points long however many boards failed.
constexpr double kStepResolution = 0.5;

// The returned pointers point into steps. They stay valid only as long as that vector lives
// unchanged, and survivalChart uses them within the same call.
std::vector<const SurvivalStep*> drawnSteps(const std::vector<SurvivalStep>& steps, const Axes& axes) {
    std::vector<const SurvivalStep*> drawn;
    long long column = -1;
    for (const SurvivalStep& step : steps) {
        // The column of the coordinate as written (to a tenth), so that two steps written at
        // the same place are always one.
        const long long at = std::llround(axes.x(double(step.cycle)) * 10) / std::llround(kStepResolution * 10);
        if (!drawn.empty() && at == column) {
            // Only consecutive steps in the same column merge. The later step replaces the earlier
            // one, so the drawn step keeps the last cycle of its column and the level the curve
            // holds from there on.
            drawn.back() = &step;
        } else {
            drawn.push_back(&step);
            column = at;
        }
    }
    return drawn;
}

// The Kaplan-Meier curve as a step line, its 95% band shaded, and the length used now.
std::string survivalChart(const BurnInFigures& b) {
    const std::int64_t last = b.survival.empty() ? 0 : b.survival.back().cycle;
    // The x axis reaches at least the last failure cycle and the length in use, and at least 1, so
    // an empty curve still has an axis whose range is not zero.
    const std::int64_t end = std::max<std::int64_t>({last, b.length.value_or(0), 1});
    // The lowest the curve or its band goes, to a tenth below: a curve that keeps 97% reads as a
    // slope, not as a flat line on the top edge.
    double lowest = 1;
    // A step's lower band bound counts when it has one, and its survival value otherwise. lowest
    // starts at 1, so an empty curve gives the same floor as a flat one.
    for (const SurvivalStep& step : b.survival) lowest = std::min(lowest, step.lower.value_or(step.survival));
    // Lowest 0.97 gives floor(9.7) = 9, so 0.9. Lowest exactly 0.8 gives 8 minus a hair, floored
    // to 7, so 0.7, which leaves room below the curve. The clamp keeps the range between 0 and
    // 0.9, so the y axis always spans at least 0.1.
    const double floorValue = std::clamp(std::floor(lowest * 10.0 - 1e-9) / 10.0, 0.0, 0.9);
    // axisTop makes the x axis top a multiple of four, so every quarter tick is a whole cycle. For
    // an end of 1234 the top is 2000 and the ticks fall every 500 cycles.
    const Axes plot{0, double(axisTop(end)), floorValue, 1};
    std::string out = plot.svgOpen(id::kSurvivalChart, "Share of boards not failed by cycle, with its 95 % band");
    out += plot.grid([](double v) { return count(std::llround(v)); }, [](double v) { return format("%.0f %%", v * 100); },
                     "cycle of burn-in", "not failed");

    const std::vector<const SurvivalStep*> drawn = drawnSteps(b.survival, plot);
    // The band: the upper bound forward, then the lower one back; it ends where the curve
    // reaches 0, which has no bound.
    struct Corner {
        double x, upper, lower;
    };
    // The band starts at cycle 0 with both bounds at 1, where every board is still unfailed, which
    // matches the curve's own start.
    std::vector<Corner> corners{{plot.x(0), 1, 1}};
    double bandEnd = plot.x(double(end));
    for (const SurvivalStep* step : drawn) {
        const double x = plot.x(double(step->cycle));
        // The first drawn step that lacks either bound ends the band at its x; the curve itself
        // goes on past that point.
        if (!step->lower || !step->upper) {
            bandEnd = x;
            break;
        }
        // Each step adds two corners at the same x: one carries the previous bounds up to it, and
        // one moves to the new bounds. This gives the band the same staircase shape as the curve.
        corners.push_back({x, corners.back().upper, corners.back().lower});
        corners.push_back({x, *step->upper, *step->lower});
    }
    // The last bounds are held out to the band's end: either the chart's end, or the step whose
    // bounds were missing.
    corners.push_back({bandEnd, corners.back().upper, corners.back().lower});
    std::string band;
    // Walking the upper bounds forward and the lower bounds backward gives one closed outline. The
    // last character is then dropped because it is the trailing space after the final point.
    for (const Corner& corner : corners) band += format("%.1f,%.1f ", corner.x, plot.y(corner.upper));
    for (auto corner = corners.rbegin(); corner != corners.rend(); ++corner) {
        band += format("%.1f,%.1f ", corner->x, plot.y(corner->lower));
    }
    band.pop_back();
    out += "<polygon class=\"band\" points=\"" + band + "\"/>";

    // The path starts at the top left, where survival is 1. It moves across to each step's cycle
    // and then down to its level, so each drop falls at its failure cycle, and it ends flat out to
    // the axis's end.
    std::string path = format("M%.1f,%.1f", plot.x(0), plot.y(1));
    for (const SurvivalStep* step : drawn) {
        path += format("H%.1fV%.1f", plot.x(double(step->cycle)), plot.y(step->survival));
    }
    path += format("H%.1f", plot.x(double(end)));
    out += "<path class=\"km\" d=\"" + path + "\"/>";
    // A dashed vertical line marks the length in use across the full plot height, and it is drawn
    // only when there is a length.
    if (b.length) {
        out += format("<line class=\"length-mark\" x1=\"%.1f\" x2=\"%.1f\" y1=\"%.1f\" y2=\"%.1f\"/>", plot.x(double(*b.length)),
                      plot.x(double(*b.length)), Plot::top, Plot::top + Plot::innerHeight);
    }
    out += "</svg><p class=\"legend\">" + legendItem(kCurveStroke, "Kaplan-Meier: share of boards not failed", true) +
           legendItem("var(--band)", "its 95 % band (log-log)");
    if (b.length) out += legendItem("var(--fail)", "the length used now, " + count(*b.length) + " cycles", true);
    // Says how many failure cycles were merged whenever drawnSteps joined any, so the step count
    // on the chart is not mistaken for the failure count.
    if (drawn.size() < b.survival.size()) {
        out += "<span class=\"key\">(" + count(std::int64_t(b.survival.size())) + " failure cycles, drawn as " +
               count(std::int64_t(drawn.size())) + " steps: those less than a pixel apart as one)</span>";
    }
    return out + "</p>";
}

// ln(-ln S) against ln cycle: a Weibull law is a straight line of slope its shape.
std::string weibullChart(const BurnInFigures& b) {
    struct Point {
        double x, y;
    };
    std::vector<Point> points;
    for (const SurvivalStep& step : b.survival) {
        // Only steps where both logarithms exist become points: a cycle above 0, and a survival
        // strictly between 0 and 1, since ln(-ln S) has no value at S = 0 or S = 1.
        if (step.cycle > 0 && step.survival > 0 && step.survival < 1) {
            points.push_back({std::log(double(step.cycle)), std::log(-std::log(step.survival))});
        }
    }
    std::string verdict;
    // Three verdicts are possible: a fit with an early-life kind, too few failures, or else no fit
    // although there were enough failures. Each carries the weibull-verdict id, so exactly one is
    // on the page.
    if (b.weibull && b.earlyLife) {
        const char* words = "";
        // The kind's words come from the last matching entry of kVerdicts. A kind with no entry
        // leaves the words empty, and the escaped kind still goes into data-verdict.
        for (const auto& v : kVerdicts) {
            if (*b.earlyLife == v.kind) words = v.words;
        }
        verdict = "<p class=\"verdict\"" + idOf(id::kWeibullVerdict) + " data-verdict=\"" + escape(*b.earlyLife) + "\">Shape <b>" +
                  format("%.2f", b.weibull->shape) + "</b> (95 %: " + format("%.2f", b.weibull->shapeLower) + " to " +
                  format("%.2f", b.weibull->shapeUpper) + "), scale " + format("%.0f", b.weibull->scale) +
                  " cycles: <b>" + words + "</b>.</p>";
    } else if (b.failures < kFitFailures) {
        verdict = "<p class=\"none\"" + idOf(id::kWeibullVerdict) + ">No Weibull fit: fewer than " + count(kFitFailures) +
                  " failures (" + count(b.failures) + ").</p>";
    } else {
        verdict = "<p class=\"none\"" + idOf(id::kWeibullVerdict) + ">No Weibull fit: every failure came at the longest cycle a board "
                  "ran, which no Weibull law fits.</p>";
    }
    // With no plottable point there is no chart, only the verdict. This happens, for instance,
    // when every step has survival 0 or 1.
    if (points.empty()) return verdict;

    // Taking the x range from the first and last point relies on the steps coming in rising cycle
    // order. The y range is found over every point.
    double xLow = points.front().x, xHigh = points.back().x, yLow = points.front().y, yHigh = points.front().y;
    // The fitted Weibull line in these axes: ln(-ln S) = shape times (ln cycle minus ln scale).
    // With shape 1.5 and scale 1000, it crosses 0 at ln 1000 and reaches about 1.04 at 2000
    // cycles.
    const auto fitAt = [&](double x) { return b.weibull->shape * (x - std::log(b.weibull->scale)); };
    for (const Point& point : points) {
        yLow = std::min(yLow, point.y);
        yHigh = std::max(yHigh, point.y);
    }
    // A single cycle, or points all at one cycle, would give a zero-width range, which Axes::x
    // divides by. The range is widened by 1 on each side in ln-cycle units.
    if (xHigh - xLow < 1e-9) {
        xLow -= 1;
        xHigh += 1;
    }
    // A 5 % margin on each side keeps the end points off the plot's edges.
    const double xPad = (xHigh - xLow) * 0.05;
    xLow -= xPad;
    xHigh += xPad;
    // The fitted line is evaluated at the padded x ends, and the y range grows to hold it, so the
    // whole line stays inside the plot even where it runs past the points.
    if (b.weibull) {
        for (double x : {xLow, xHigh}) {
            yLow = std::min(yLow, fitAt(x));
            yHigh = std::max(yHigh, fitAt(x));
        }
    }
    if (yHigh - yLow < 1e-9) {
        yLow -= 1;
        yHigh += 1;
    }
    const double yPad = (yHigh - yLow) * 0.05;
    const Axes plot{xLow, xHigh, yLow - yPad, yHigh + yPad};
    std::string out = plot.svgOpen(id::kWeibullChart, "Weibull plot: ln(-ln S) against ln cycle, with the fitted line");
    // Ticks sit at evenly spaced ln-cycle values and are labelled with exp of that value, rounded
    // to whole cycles. The labels are therefore uneven numbers on a log scale.
    out += plot.grid([](double v) { return format("%.0f", std::exp(v)); }, [](double v) { return format("%.1f", v); },
                     "cycle (log scale)", "ln(-ln S)");
    // Points a unit apart or less are one dot on the page; one is drawn.
    double lastX = -1e9, lastY = -1e9;
    for (const Point& point : points) {
        const double x = plot.x(point.x), y = plot.y(point.y);
        // A point less than one unit from the last drawn dot on both axes is skipped. Close
        // failure cycles draw one dot, not hundreds stacked.
        if (std::fabs(x - lastX) < 1 && std::fabs(y - lastY) < 1) continue;
        out += format("<circle class=\"point\" cx=\"%.1f\" cy=\"%.1f\" r=\"3\"/>", x, y);
        lastX = x;
        lastY = y;
    }
    // The fitted line spans the whole padded x range, from one edge of the plot to the other.
    if (b.weibull) {
        out += format("<line class=\"fit\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>", plot.x(xLow), plot.y(fitAt(xLow)),
                      plot.x(xHigh), plot.y(fitAt(xHigh)));
    }
    out += "</svg><p class=\"legend\">" + legendItem(kCurveStroke, "a failure cycle's ln(-ln S)") +
           (b.weibull ? legendItem("var(--fail)", "the fitted Weibull law: ln(-ln S) = shape (ln cycle - ln scale)", true)
                      : std::string()) +
           "</p>";
    return out + verdict;
}

// The cycles that catch a share of the failures, against the length used now, and what a
// shorter burn-in would have let ship.
std::string lengthTables(const BurnInFigures& b) {
    // All three are needed. Without a length there is nothing to set the other two against, so the
    // whole block becomes one line of text.
    if (!b.length || !b.lengthFor || !b.shorter) {
        return "<p class=\"none\"" + idOf(id::kBurnInNoLength) + ">No PASS run in the period: there is no burn-in length to measure, "
               "so nothing to set against it.</p>";
    }
    // Held at 1 or more so that the share of the length never divides by zero.
    const double length = double(std::max<std::int64_t>(*b.length, 1));
    std::string out = "<h3>The cycles needed against the length used now, <span" + idOf(id::kBurnInLength) + ">" +
                      count(*b.length) + "</span> cycles</h3><table" + idOf(id::kLengthFor) + "><thead><tr><th>of the failures up to the length</th>"
                      "<th class=\"n\">caught by cycle</th><th class=\"n\">share of the length</th></tr></thead><tbody>";
    for (std::size_t i = 0; i < std::size(kLengthShares); ++i) {
        const std::int64_t cycle = (*b.lengthFor)[i];
        // Each row pairs a share from kLengthShares with the cycle by which that share of the
        // failures had happened. A cycle of 120 against a length of 400 shows 30.0 %.
        out += format("<tr><td>%.0f %%</td><td class=\"n\">", kLengthShares[i].share * 100) + count(cycle) +
               "</td><td class=\"n\">" + percent(double(cycle) / length) + "</td></tr>";
    }
    out += "</tbody></table><h3>A shorter burn-in</h3><table" + idOf(id::kShorter) + "><thead><tr><th>burn-in</th>"
           "<th class=\"n\">cycles</th><th class=\"n\">failures it would have shipped</th><th class=\"n\">of all failures</th>"
           "</tr></thead><tbody>";
    for (std::size_t i = 0; i < std::size(kShorterShares); ++i) {
        const ShorterBurnIn& shorter = (*b.shorter)[i];
        // The burn-in's label is its quarters times 25, so 2 quarters reads "50 % of the length".
        // The escaped failures are divided by all failures, or shown as a dash when there were
        // none.
        out += format("<tr><td>%lld %% of the length</td><td class=\"n\">", (long long)(kShorterShares[i].quarters * 25)) +
               count(shorter.cycles) + "</td><td class=\"n\">" + count(shorter.escaped) + "</td><td class=\"n\">" +
               percent(b.failures > 0 ? std::optional<double>(double(shorter.escaped) / double(b.failures)) : std::nullopt) +
               "</td></tr>";
    }
    return out + "</tbody></table>";
}

std::string groupsTable(const BurnInFigures& b, const std::string& groupBy) {
    std::string out = "<h3>The groups side by side</h3><table" + idOf(id::kBurnInGroups) + "><thead><tr><th>" +
                      escape(groupBy.empty() ? std::string("group") : groupBy) + "</th>"
                      "<th class=\"n\">boards</th><th class=\"n\">failures</th><th class=\"n\">not failed at the length</th>"
                      "<th class=\"n\">shape</th><th class=\"n\">log-rank p against the rest</th></tr></thead><tbody>";
    for (const GroupFigures& group : b.groups) {
        // A group with no value shows a grey italic "none" instead of an empty cell. Missing
        // figures come out as dashes through percent, decimal and probability.
        out += "<tr><td>" + (group.value ? escape(*group.value) : std::string("<span class=\"null\">none</span>")) +
               "</td><td class=\"n\">" + count(group.boards) + "</td><td class=\"n\">" + count(group.failures) +
               "</td><td class=\"n\">" + percent(group.survivalAtLength) + "</td><td class=\"n\">" + decimal(group.shape) +
               "</td><td class=\"n\">" + probability(group.logrankP) + "</td></tr>";
    }
    return out + "</tbody></table>";
}

// Places by inputs, each cell its FAIL runs at that input of the place's runs.
std::string fixturesGrid(const std::vector<CellFigures>& cells) {
    // No cells means no place had a PASS or FAIL run, and the heading stays so the section still
    // names the grid.
    if (cells.empty()) return "<h3>Fixtures by input</h3><p class=\"none\">No PASS or FAIL run at any place in the period.</p>";
    std::vector<std::string> places, inputs;
    for (const CellFigures& cell : cells) {
        // Places and inputs keep the order of their first appearance among the cells, giving the
        // grid's rows and columns. Duplicates are found by a linear search, so each name appears
        // once.
        if (std::find(places.begin(), places.end(), cell.where) == places.end()) places.push_back(cell.where);
        if (std::find(inputs.begin(), inputs.end(), cell.input) == inputs.end()) inputs.push_back(cell.input);
    }
    std::string out = "<h3>Fixtures by input: FAIL runs at the input of the place's runs</h3><table" + idOf(id::kFixtures) + "><thead><tr>"
                      "<th>fixture or station</th>";
    for (const std::string& input : inputs) out += "<th class=\"n\">" + escape(input) + "</th>";
    out += "</tr></thead><tbody>";
    for (const std::string& where : places) {
        out += "<tr><td>" + escape(where) + "</td>";
        for (const std::string& input : inputs) {
            // Each grid cell is the first cell with that place and input. A pair with no cell
            // shows a dash, so the grid stays rectangular.
            const auto cell = std::find_if(cells.begin(), cells.end(),
                                           [&](const CellFigures& c) { return c.where == where && c.input == input; });
            if (cell == cells.end()) {
                out += "<td class=\"n\">&ndash;</td>";
                continue;
            }
            const std::string counts = count(cell->failures) + "/" + count(cell->runs);
            // A flagged cell is shaded, marked with a triangle, and carries its Holm-adjusted p as
            // a title. Other cells show only failures over runs, such as 3/40.
            out += cell->flagged ? "<td class=\"n flagged\" title=\"adjusted p " + probability(cell->pAdjusted) +
                                       "\"><span class=\"mark\">&#9650;</span> " + counts + "</td>"
                                 : "<td class=\"n\">" + counts + "</td>";
        }
        out += "</tr>";
    }
    return out + "</tbody></table><p class=\"legend\"><span class=\"mark\">&#9650;</span> more FAIL runs at the input than the "
                 "other places give it (one-sided binomial, Holm-adjusted p below " +
           format("%.2f", kFlagBelow) + ")</p>";
}

std::string burnInSection(const BurnInFigures& b, const std::string& groupBy) {
    std::string out = "<section" + idOf(id::kBurnIn) + "><h2>Burn-in length</h2>";
    // With no board's first run to measure, the section keeps only its heading and an explanation,
    // plus the fixtures grid when there are cells for it.
    if (b.boards == 0) {
        out += "<p class=\"none\"" + idOf(id::kBurnInEmpty) + ">No board's first burn-in ended PASS, FAIL or ABORTED in the period: "
               "there is nothing to measure the length by.</p>";
        return out + (b.cells.empty() ? std::string() : fixturesGrid(b.cells)) + "</section>";
    }
    // The population line counts the boards whose first run is measured, how many failed, and how
    // many passed or were aborted. When a length exists, it adds the share not failed at that
    // length.
    out += "<p class=\"legend\"" + idOf(id::kBurnInPopulation) + ">Each board's first run: <b>" + count(b.boards) + "</b> boards, <b>" +
           count(b.failures) + "</b> failed, <b>" + count(b.censored) + "</b> passed or were aborted" +
           (b.length ? ", not failed at the length: <b>" + percent(b.survivalAtLength) + "</b>" : std::string()) + ".</p>";
    // The charts and tables in reading order: the survival curve, the Weibull plot and its
    // verdict, the length tables, the groups, then the fixtures grid.
    out += survivalChart(b) + "<h3>The Weibull plot</h3>" + weibullChart(b) + lengthTables(b) + groupsTable(b, groupBy) +
           fixturesGrid(b.cells);
    return out + "</section>";
}

// This page's own rules are laid over the palette's variables. The print block asks for A4 pages,
// forces the background colours to print, and shows each failure screen in full with a border
// instead of a dark box. It also keeps a failure from breaking across pages.
constexpr char kStyle[] = R"(
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--page); color: var(--ink);
       font: 14px/1.45 "Segoe UI", "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
main { max-width: 980px; margin: 0 auto; padding: 16px; }
header { display: flex; justify-content: space-between; align-items: baseline; flex-wrap: wrap; gap: 8px;
         border-bottom: 3px solid var(--slate); margin-bottom: 14px; }
h1 { font-size: 22px; margin: 0 0 6px; }
h2 { font-size: 16px; margin: 0 0 8px; }
h3 { font-size: 14px; margin: 0 0 2px; }
.period { color: var(--ink-soft); }
section { background: var(--paper); border: 1px solid var(--border); border-radius: 6px; padding: 12px 14px; margin-bottom: 14px;
          break-inside: avoid; }
.tiles { display: grid; grid-template-columns: repeat(5, 1fr); gap: 10px; margin-bottom: 14px; }
.tile { background: var(--paper); border: 1px solid var(--border); border-radius: 6px; padding: 10px 12px; }
.tile .name { color: var(--muted); font-size: 12px; text-transform: uppercase; letter-spacing: .04em; }
.tile .value { font-size: 28px; font-weight: 600; }
.tile .note { color: var(--muted); font-size: 12px; }
.outcomes { margin: 0 0 14px; }
.chart { width: 100%; height: auto; display: block; }
.chart .grid { stroke: var(--grid); }
.chart .tick { font-size: 12px; fill: var(--muted); }
.chart .label { font-size: 12px; fill: var(--ink-soft); }
.chart .value { font-size: 12px; fill: var(--ink); font-weight: 600; }
.chart .yield { fill: none; stroke: var(--ink); stroke-width: 2; }
.legend { margin: 6px 0 0; font-size: 12px; color: var(--ink-soft); }
.key { margin-right: 14px; white-space: nowrap; }
.key i { display: inline-block; vertical-align: middle; margin-right: 5px; }
.key i.box { width: 12px; height: 12px; }
.key i.line { width: 16px; height: 3px; }
table { width: 100%; border-collapse: collapse; }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid var(--grid); vertical-align: middle; }
th { font-size: 12px; color: var(--muted); font-weight: 600; }
.n { text-align: right; font-variant-numeric: tabular-nums; }
.badge { display: inline-block; padding: 0 7px; border-radius: 9px; color: var(--paper); font-size: 12px; font-weight: 600; }
.failure { border-top: 1px solid var(--grid); padding-top: 8px; margin-top: 8px; }
.failure:first-of-type { border-top: 0; margin-top: 0; padding-top: 0; }
.meta { margin: 0 0 4px; color: var(--muted); font-size: 12px; }
pre { margin: 0; background: var(--ink); color: var(--grid); padding: 8px 10px; border-radius: 4px; font-size: 12px;
      line-height: 1.3; white-space: pre-wrap; word-break: break-all; max-height: 22em; overflow: auto; }
.none { color: var(--muted); margin: 0; }
.chart .km { fill: none; stroke: var(--slate); stroke-width: 2; }
.chart .band { fill: var(--band); stroke: none; }
.chart .length-mark { stroke: var(--fail); stroke-width: 2; stroke-dasharray: 6 4; }
.chart .point { fill: var(--slate); }
.chart .fit { stroke: var(--fail); stroke-width: 2; }
.verdict { margin: 6px 0 10px; }
#burn-in h3 { margin-top: 12px; }
#burn-in table { margin-bottom: 6px; }
.null { color: var(--faint); font-style: italic; }
td.flagged { background: var(--flagged); color: var(--flagged-ink); font-weight: 600; }
.mark { color: var(--fail); }
@media (max-width: 720px) { .tiles { grid-template-columns: repeat(2, 1fr); } }
@media print {
  @page { size: A4; margin: 12mm; }
  body { background: var(--paper); font-size: 11px; }
  main { max-width: none; padding: 0; }
  * { print-color-adjust: exact; -webkit-print-color-adjust: exact; }
  section, .tile { border-color: var(--border-print); }
  pre { max-height: none; overflow: visible; background: var(--paper); color: var(--ink); border: 1px solid var(--border-print); }
  article.failure { break-inside: avoid; }
}
)";

}  // namespace

// Builds the report in one string with no script, so it reads the same when opened from a file or
// a mail.
std::string pageHtml(const Figures& figures, const std::string& generatedAt) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                      "<title>KOVRA-5120 line report</title><style>";
    // The palette's variables come before this page's rules, which read them.
    out += kPaletteCss;
    out += kStyle;
    // The selection text comes back unescaped, so it and the generation time are escaped here
    // before they go into the header.
    out += "</style></head><body><main><header><h1>KOVRA-5120 line report</h1><div class=\"period\">" + escape(selectionText(figures)) +
           " &middot; made " + escape(generatedAt) + "</div></header>";
    // Each figure's number sits in its own span with an id, so it can be read without the tile's
    // name or note around it.
    out += "<div class=\"tiles\">" +
           tile("runs", "<span" + idOf(id::kRuns) + ">" + count(figures.runs) + "</span>", "started in the period") +
           tile("first-pass yield", "<span" + idOf(id::kFirstPassYield) + ">" + percent(figures.firstPass.share()) + "</span>",
                yieldNote(figures.firstPass)) +
           tile("final yield", "<span" + idOf(id::kFinalYield) + ">" + percent(figures.final.share()) + "</span>",
                yieldNote(figures.final)) +
           tile("running now", "<span" + idOf(id::kRunning) + ">" + count(std::int64_t(figures.running.size())) + "</span>",
                "reporting within " + count(kLostSeconds) + " s") +
           tile("lost", "<span" + idOf(id::kLost) + ">" + count(std::int64_t(figures.lost.size())) + "</span>",
                "started in the period, station gone") +
           "</div>";
    // The outcome counts follow kOutcomes' order. Each count carries its outcome in data-outcome,
    // so a count can be found by name.
    out += "<p class=\"outcomes legend\"" + idOf(id::kOutcomeCounts) + ">";
    for (std::size_t i = 0; i < kOutcomes.size(); ++i) {
        out += legendItem(kOutcomeColours[i], std::string(kOutcomes[i]) + " <b data-outcome=\"" + kOutcomes[i] + "\">" +
                                                count(figures.outcomes[i]) + "</b>");
    }
    out += "</p>";
    out += "<section" + idOf(id::kDays) + "><h2>Runs and yield per day</h2>" + dayChart(figures.days) + "</section>";
    out += "<section" + idOf(id::kInputs) + "><h2>Failing inputs (FAIL runs by phase)</h2>" + paretoChart(figures.failuresByInput) +
           "</section>";
    // The burn-in section carries its own section element and id, unlike the sections around it,
    // which are wrapped here.
    out += burnInSection(figures.burnIn, figures.groupBy);
    out += "<section" + idOf(id::kRunningNow) + "><h2>On burn-in now</h2>" + runningTable(figures.running) + "</section>";
    out += "<section" + idOf(id::kLostRuns) + "><h2>Lost: RUNNING, no heartbeat for over " + count(kLostSeconds) + " s</h2>" +
           lostTable(figures.lost) + "</section>";
    // The legend states the order of lookFirst as the figures give it; this function writes the
    // rows in that order without sorting them.
    out += "<section" + idOf(id::kBoards) + "><h2>Boards, those that need a look first</h2><p class=\"legend\">A latest verdict of FAIL, "
           "then no verdict (ERROR, ABORTED, on burn-in), then passed after more than one run, then passed at once; more runs "
           "first.</p>" + boardsTable(figures) + "</section>";
    out += "<section" + idOf(id::kFailures) + "><h2>Latest failures and their last screen</h2>" + failureList(figures.latestFailures) +
           "</section>";
    out += "</main></body></html>\n";
    return out;
}

}  // namespace line
