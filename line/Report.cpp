// The report of a selection: its connections, the schema it reads, and its figures laid out as
// the JSON's parts and the page's boards, for the `report` command and for `serve`.
#include "Report.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "Output.h"
#include "Schema.h"
#include "Text.h"
#include "Threads.h"

namespace line {

namespace {

// Rows a driver fetches at a time through its cursor (the dialect's cursorFetch): few enough to
// keep memory small, enough that a million boards take few round trips.
constexpr int kFetchRows = 10000;

}  // namespace

// The report's connection settings for its driver (the dialect's cursorFetch, for the one that
// reads the boards, and wholeTransaction); a connection string that gives either itself, or a
// DSN (whose own settings hold), keeps its own. The report's other connections read only short
// results, and without a cursor their statements may use the server's cores.
std::wstring reportConnection(const std::wstring& connection, bool cursor) {
    const linedb::Dialect* driver = linedb::dialectOfDriver(linedb::driverNamed(connection));
    if (!driver) return connection;
    std::wstring text = connection;
    if (cursor && driver->cursorFetch) text = linedb::withSetting(text, driver->cursorFetch + std::to_wstring(kFetchRows));
    return driver->wholeTransaction ? linedb::withSetting(text, driver->wholeTransaction) : text;
}

std::optional<linedb::Connection> openReportConnection(const std::wstring& connection, bool cursor, linedb::OpenFailure& why) {
    // A station's calls are bounded tightly so that no run waits; the report's grouped queries
    // read a year of runs, so each may take longer, though never without a bound.
    return linedb::Connection::open(reportConnection(connection, cursor), kReportTimeouts, why);
}

Selection selectionOf(const Arguments& arguments) {
    return {{arguments.since, arguments.until}, arguments.boardId, arguments.labels, arguments.groupBy};
}

namespace {

// The oldest schema the report reads: burnin_board came with it.
constexpr int kOldestReported = 3;

std::string upgradeOf(const linedb::Connection& db, int version) {
    return "KOVRA5120_GPIO_Line.exe upload --database ... brings it up to date, or schema --dbms " + utf8(db.dialect().name) + " --from " +
           std::to_string(version) + " prints the SQL that does";
}

}  // namespace

std::optional<linedb::Error> unreadableSchema(linedb::Connection& db) {
    if (const std::optional<linedb::Error> missing = missingTables(db)) return missing;
    // The report only reads: a newer schema may hold what this kit cannot count, and one older
    // than 3 lacks what the kit keeps per board (burnin_board), which only its upgrade fills in.
    // Version 3 it reads as it stands, and says what the database left out of it
    // (boardsWithoutRowLine).
    const std::optional<int> version = linedb::schemaVersion(db);
    if (!version) return db.lastError();
    if (const std::optional<std::string> newer = linedb::newerSchema(db, *version)) return linedb::Error("", *newer);
    if (*version < kOldestReported) {
        return linedb::Error(db.name().line(), "the database's schema is version " + std::to_string(*version) + ", older than this kit's " +
                                                   std::to_string(linedb::kSchemaVersion) + ": " + upgradeOf(db, *version));
    }
    return std::nullopt;
}

std::optional<std::string> boardsWithoutRowLine(linedb::Connection& db, const Figures& figures) {
    const std::int64_t boards = figures.boardsWithoutRow;
    if (boards == 0) return std::nullopt;
    const std::optional<int> version = linedb::schemaVersion(db);
    const std::string fills = version && *version < linedb::kSchemaVersion
                                  ? upgradeOf(db, *version) + ", which fills them"
                                  : "the database's triggers were passed by; schema --dbms " + utf8(db.dialect().name) +
                                        " --from 3 prints, last, the INSERT that fills them";
    return std::to_string(boards) + (boards == 1 ? " board" : " boards") + " of the period's runs" + (boards == 1 ? " has" : " have") +
           " no row in burnin_board, and the first-pass yield and the burn-in leave them out: " + fills;
}

std::optional<linedb::Error> makeReport(linedb::Connection& db, const std::wstring& connection, const Selection& selection,
                                        const std::function<bool(const std::string&)>& json, bool page, Figures& figures) {
    std::vector<Board> lookFirst;
    bool headWritten = false;
    const auto keep = [&](const Board& board) {
        if (page && (board.runs > 1 || board.latestVerdict != "PASS" || lookFirst.size() < kPageBoards)) {
            lookFirst.push_back(board);
            // Kept to the page's rows now and then, so that a year of boards never piles up here.
            if (lookFirst.size() >= 4 * kPageBoards) {
                std::nth_element(lookFirst.begin(), lookFirst.begin() + kPageBoards, lookFirst.end(), lookFirstBefore);
                lookFirst.resize(kPageBoards);
            }
        }
        if (!json) return true;
        const bool first = !headWritten;
        if (first && !json(jsonHead(figures))) return false;
        headWritten = true;
        return json(jsonBoard(board, first));
    };
    OpenAnother another = [&](bool cursor, std::string& why) {
        linedb::OpenFailure failure;
        std::optional<linedb::Connection> other = openReportConnection(connection, cursor, failure);
        if (!other) why = failure.text;
        return other;
    };
    if (linedb::oneThread()) another = nullptr;
    if (const std::optional<linedb::Error> failed = readFigures(db, selection, figures, another, keep)) return failed;
    std::sort(lookFirst.begin(), lookFirst.end(), lookFirstBefore);
    if (lookFirst.size() > kPageBoards) lookFirst.resize(kPageBoards);
    figures.lookFirst = std::move(lookFirst);
    if (json && ((!headWritten && !json(jsonHead(figures))) || !json(jsonTail(figures, headWritten)))) {
        return linedb::Error("", "stopped by its reader");
    }
    return std::nullopt;
}

std::string pageTime() {
    SYSTEMTIME time;
    GetSystemTime(&time);
    std::string text = isoTime(time);
    text[10] = ' ';
    text.pop_back();
    return text + " UTC";
}

}  // namespace line
