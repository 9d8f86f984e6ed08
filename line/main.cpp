// KOVRA5120_GPIO_Line: the line's report from the line's database, and the upload of records
// that stations could not log.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Odbc.h"
#include "Output.h"
#include "ProcessEnd.h"
#include "Queries.h"
#include "RunRecord.h"
#include "RunStore.h"
#include "Schema.h"
#include "Spool.h"
#include "Threads.h"
#include "WholeFile.h"

namespace {

constexpr int kDone = 0, kBad = 2;
// The oldest schema the report reads: burnin_board came with it.
constexpr int kOldestReported = 3;
constexpr linedb::Timeouts kReportTimeouts{5, 60};
// Rows psqlODBC fetches at a time through its cursor: few enough to keep memory small, enough
// that a million boards take few round trips.
constexpr int kFetchRows = 10000;
// A station's bounds for the records, as a station logs them; the upgrade of a schema, which
// indexes a year of runs, is the line program's to make on a large database (docs/line.md).
constexpr linedb::Timeouts kUploadTimeouts{5, 5, 600};

void say(const std::string& line) { std::fprintf(stderr, "KOVRA5120_GPIO_Line: %s\n", line.c_str()); }

int fail(const std::string& what) {
    say(what);
    return kBad;
}

// When the page was made, as people read it: 2026-12-17 06:56:23 UTC.
std::string now() {
    SYSTEMTIME time;
    GetSystemTime(&time);
    std::string text = isoTime(time);
    text[10] = ' ';
    text.pop_back();
    return text + " UTC";
}

// psqlODBC reads a query's whole result into memory unless told to fetch it through a cursor:
// a year's boards are millions of rows, more than a 32-bit process holds; the report's other
// connection reads only short results, and without a cursor its statements may use the server's
// cores. psqlODBC also sets a savepoint before each statement of a transaction, so that an error
// undoes only that statement: a report stops at its first error anyway, and in a savepoint's
// subtransaction PostgreSQL will not share the report's snapshot with the other connection, so
// the report's connections undo the whole transaction instead (Protocol=7.4-1). A connection
// string that says otherwise, or a DSN (whose own settings hold), is left as it is.
std::wstring reportConnection(const std::wstring& connection, bool cursor) {
    std::string driver = linedb::connectionName(connection).driver;
    std::string upper = utf8(connection);
    for (char& c : driver) c = char(std::toupper((unsigned char)c));
    for (char& c : upper) c = char(std::toupper((unsigned char)c));
    if (driver.find("POSTGRES") == std::string::npos && driver.find("PSQLODBC") == std::string::npos) return connection;
    std::wstring more;
    if (cursor && upper.find("USEDECLAREFETCH") == std::string::npos) more += L"UseDeclareFetch=1;Fetch=" + std::to_wstring(kFetchRows) + L";";
    if (upper.find("PROTOCOL") == std::string::npos) more += L"Protocol=7.4-1;";
    if (more.empty()) return connection;
    return connection + (connection.ends_with(L";") ? L"" : L";") + more;
}

int report(const line::Arguments& arguments, linedb::Connection& db) {
    if (const std::optional<std::string> missing = line::missingTables(db)) return fail(*missing);
    // The report only reads: a newer schema may hold what this kit cannot count, and one older
    // than 3 lacks what the kit keeps per board (burnin_board), which only its upgrade fills in.
    // Version 3 it reads as it stands, saying below what the database left out of it.
    const std::optional<int> version = linedb::schemaVersion(db);
    if (!version) return fail(db.error());
    if (const std::optional<std::string> newer = linedb::newerSchema(db, *version)) return fail(*newer);
    const std::string upgrade = "KOVRA5120_GPIO_Line.exe upload --database ... brings it up to date, or schema --dbms " +
                                utf8(db.dialect().name) + " --from " + std::to_string(*version) + " prints the SQL that does";
    if (*version < kOldestReported) {
        return fail(db.name().line() + ": the database's schema is version " + std::to_string(*version) + ", older than this kit's " +
                    std::to_string(linedb::kSchemaVersion) + ": " + upgrade);
    }
    // The files fill as the boards are fetched, and are put in place only once every figure is
    // read: a report that fails half way leaves them as they were.
    std::optional<WholeFile> json;
    if (!arguments.json.empty()) json.emplace(arguments.json);
    line::Figures figures;
    std::vector<line::Board> lookFirst;
    bool headWritten = false;
    const auto keep = [&](const line::Board& board) {
        if (!arguments.html.empty() && (board.runs > 1 || board.latestVerdict != "PASS" || lookFirst.size() < line::kPageBoards)) {
            lookFirst.push_back(board);
            // Kept to the page's rows now and then, so that a year of boards never piles up here.
            if (lookFirst.size() >= 4 * line::kPageBoards) {
                std::nth_element(lookFirst.begin(), lookFirst.begin() + line::kPageBoards, lookFirst.end(), line::lookFirstBefore);
                lookFirst.resize(line::kPageBoards);
            }
        }
        if (!json) return true;
        const bool first = !headWritten;
        if (first && !json->write(line::jsonHead(figures))) return false;
        headWritten = true;
        return json->write(line::jsonBoard(board, first));
    };
    const line::Selection selection{{arguments.since, arguments.until}, arguments.boardId, arguments.labels, arguments.groupBy};
    line::OpenAnother another = [&](bool cursor, std::string& why) {
        linedb::OpenFailure failure;
        std::optional<linedb::Connection> other = linedb::Connection::open(reportConnection(arguments.database, cursor), kReportTimeouts, failure);
        if (!other) why = failure.text;
        return other;
    };
    if (linedb::oneThread()) another = nullptr;
    const std::optional<std::string> failed = line::readFigures(db, selection, figures, another, keep);
    if (json && !json->failure().empty()) return fail(utf8(arguments.json) + " not written: " + json->failure());
    if (failed) return fail(*failed);
    std::sort(lookFirst.begin(), lookFirst.end(), line::lookFirstBefore);
    if (lookFirst.size() > line::kPageBoards) lookFirst.resize(line::kPageBoards);
    figures.lookFirst = std::move(lookFirst);
    if (figures.boardsWithoutRow > 0) {
        say(std::to_string(figures.boardsWithoutRow) + (figures.boardsWithoutRow == 1 ? " board" : " boards") +
            " of the period's runs" + (figures.boardsWithoutRow == 1 ? " has" : " have") +
            " no row in burnin_board, and the first-pass yield and the burn-in leave them out: " +
            (*version < linedb::kSchemaVersion ? upgrade + ", which fills them"
                                               : "the database's triggers were passed by; schema --dbms " + utf8(db.dialect().name) +
                                                     " --from 3 prints, last, the INSERT that fills them"));
    }
    if (arguments.html.empty() && arguments.json.empty()) {
        std::fputs(line::summaryText(figures).c_str(), stdout);
        return kDone;
    }
    if (json) {
        if ((!headWritten && !json->write(line::jsonHead(figures))) || !json->write(line::jsonTail(figures, headWritten)) || !json->finish()) {
            return fail(utf8(arguments.json) + " not written: " + json->failure());
        }
    }
    if (!arguments.html.empty()) {
        if (const std::optional<std::string> failure = writeWhole(arguments.html, line::pageHtml(figures, now()))) {
            return fail(utf8(arguments.html) + " not written: " + *failure);
        }
    }
    return kDone;
}

std::string plural(int count, const char* one, const char* many) { return std::to_string(count) + " " + (count == 1 ? one : many); }


// Every record is read before the database is touched: a file that is not a record stops the
// upload with nothing logged. Without files, the records of this machine's spool. A record the
// database refuses for itself is named and the others go on; the exit status says it at the end.
int upload(const line::Arguments& arguments) {
    std::vector<RunRecord> records;
    for (const std::wstring& path : arguments.records) {
        const std::optional<std::string> text = readWhole(path);
        std::optional<RunRecord> record = text ? readRecord(*text) : std::nullopt;
        if (!record) return fail(utf8(path) + (text ? " is not a record of a run" : " cannot be read"));
        records.push_back(std::move(*record));
    }
    linedb::OpenFailure why;
    std::optional<linedb::RunStore> store = linedb::RunStore::open(arguments.database, why, kUploadTimeouts);
    if (!store) return fail(why.text);
    int logged = 0, already = 0, refused = 0, stuck = 0;
    if (arguments.records.empty()) {
        const linedb::UploadCount count = linedb::uploadSpool(*store);
        for (const std::string& line : count.refused) say(line);
        for (const std::string& line : count.stuck) say(line);
        if (count.stopped) return fail(linedb::stopWords(*count.stopped, count.error));
        logged = count.logged;
        already = count.already;
        refused = int(count.refused.size());
        stuck = count.stuckLogged;
    }
    std::vector<const RunRecord*> runs;
    for (const RunRecord& record : records) runs.push_back(&record);
    const std::size_t told = store->finishedEach(runs, [&](std::size_t i, linedb::RunStore::Stored stored) {
        switch (stored) {
        case linedb::RunStore::Stored::Logged: ++logged; break;
        case linedb::RunStore::Stored::AlreadyThere: ++already; break;
        case linedb::RunStore::Stored::Failed:
            say(utf8(arguments.records[i]) + " is refused by the database: " + store->error());
            ++refused;
            break;
        }
    });
    if (told < runs.size()) return fail(linedb::stopWords(store->fault(), store->lastError()));
    std::string summary = plural(logged, "record", "records") + " logged, " + plural(already, "was", "were") + " there already";
    if (refused > 0) summary += ", " + std::to_string(refused) + " refused";
    if (stuck > 0) summary += ", " + std::to_string(stuck) + " in the database but not removed from the spool";
    std::printf("%s\n", summary.c_str());
    return refused > 0 ? kBad : kDone;
}

// The schema's SQL for an administrator to run by hand, for the DBMS named or the database's
// own. Connecting only asks the DBMS's name: nothing is read or written.
int schema(const line::Arguments& arguments) {
    const linedb::Dialect* dialect = arguments.dbms.empty() ? nullptr : linedb::dialectNamed(arguments.dbms);
    if (!dialect) {
        linedb::OpenFailure why;
        std::optional<linedb::Connection> db = linedb::Connection::open(arguments.database, kReportTimeouts, why);
        if (!db) return fail(why.text);
        dialect = &db->dialect();
    }
    std::fputs(linedb::schemaScript(*dialect, arguments.from).c_str(), stdout);
    return kDone;
}

}  // namespace

namespace {

int run(int argc, wchar_t** argv) {
    line::Arguments arguments;
    if (const std::optional<std::string> wrong = line::parseArguments(std::vector<std::wstring>(argv + 1, argv + argc), arguments)) {
        return fail(*wrong + " (usage: " + line::kUsage + ")");
    }
    if (arguments.command == line::Command::Upload) return upload(arguments);
    if (arguments.command == line::Command::Schema) return schema(arguments);
    // The report only reads: it connects without the run store, which would make the tables. A
    // station's calls are bounded tightly so that no run waits; the report's grouped queries
    // read a year of runs, so each may take longer, though never without a bound.
    linedb::OpenFailure why;
    std::optional<linedb::Connection> db = linedb::Connection::open(reportConnection(arguments.database, true), kReportTimeouts, why);
    if (!db) return fail(why.text);
    return report(arguments, *db);
}

}  // namespace

// Ended at once with its status: see ProcessEnd.h for why a program that loads the drivers does.
int wmain(int argc, wchar_t** argv) { return endProcess(run(argc, argv)); }
