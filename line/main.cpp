// KOVRA5120_GPIO_Line: the line's report from the line's database, the line served live over
// HTTP, and the upload of records that stations could not log.
#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Odbc.h"
#include "Output.h"
#include "ProcessEnd.h"
#include "Queries.h"
#include "Report.h"
#include "RunRecord.h"
#include "RunStore.h"
#include "Schema.h"
#include "Serve.h"
#include "Spool.h"
#include "WholeFile.h"

namespace {

constexpr int kDone = 0, kBad = 2;
// A station's bounds for the records, as a station logs them; the upgrade of a schema, which
// indexes a year of runs, is the line program's to make on a large database (docs/line.md).
constexpr linedb::Timeouts kUploadTimeouts{5, 5, 600};

void say(const std::string& line) { std::fprintf(stderr, "KOVRA5120_GPIO_Line: %s\n", line.c_str()); }

int fail(const std::string& what) {
    say(what);
    return kBad;
}

int report(const line::Arguments& arguments, linedb::Connection& db) {
    if (const std::optional<linedb::Error> unreadable = line::unreadableSchema(db)) return fail(unreadable->line());
    // The files fill as the boards are fetched, and are put in place only once every figure is
    // read: a report that fails half way leaves them as they were.
    std::optional<WholeFile> json;
    if (!arguments.json.empty()) json.emplace(arguments.json);
    line::Figures figures;
    std::function<bool(const std::string&)> writeJson;
    if (json) writeJson = [&](const std::string& text) { return json->write(text); };
    const std::optional<linedb::Error> failed =
        line::makeReport(db, arguments.database, line::selectionOf(arguments), writeJson, !arguments.html.empty(), figures);
    if (json && !json->failure().empty()) return fail(utf8(arguments.json) + " not written: " + json->failure());
    if (failed) return fail(failed->line());
    if (const std::optional<std::string> left = line::boardsWithoutRowLine(db, figures)) say(*left);
    if (arguments.html.empty() && arguments.json.empty()) {
        std::fputs(line::summaryText(figures).c_str(), stdout);
        return kDone;
    }
    if (json && !json->finish()) return fail(utf8(arguments.json) + " not written: " + json->failure());
    if (!arguments.html.empty()) {
        if (const std::optional<std::string> failure = writeWhole(arguments.html, line::pageHtml(figures, line::pageTime()))) {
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
        std::optional<linedb::Connection> db = linedb::Connection::open(arguments.database, line::kReportTimeouts, why);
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
        return fail(*wrong + " (usage: " + line::usage() + ")");
    }
    if (arguments.help) {
        std::fputs(line::help().c_str(), stdout);
        return kDone;
    }
    if (arguments.command == line::Command::Upload) return upload(arguments);
    if (arguments.command == line::Command::Schema) return schema(arguments);
    if (arguments.command == line::Command::Serve) return line::serve(arguments);
    // The report only reads: it connects without the run store, which would make the tables.
    linedb::OpenFailure why;
    std::optional<linedb::Connection> db = line::openReportConnection(arguments.database, true, why);
    if (!db) return fail(why.text);
    return report(arguments, *db);
}

}  // namespace

// Ended at once with its status: see ProcessEnd.h for why a program that loads the drivers does.
int wmain(int argc, wchar_t** argv) { return endProcess(run(argc, argv)); }
