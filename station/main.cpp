// KOVRA5120_GPIO_Station: burn-in on a test station. Runs the kit's loopback test from its own
// folder as a child with its output piped, follows its screens, and ends the run after a number
// of passed cycles, a time, or the first failure; then gives one verdict line, an exit status,
// and optionally a record (JSON) and a JUnit report. With a database, a second child, the
// station program itself as its logger, makes every database call of the run. Each process has
// one thread, as the kit's other programs: pipes are polled, never read by a thread of their own.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "Arguments.h"
#include "BurnIn.h"
#include "Display.h"
#include "Environment.h"
#include "LineLog.h"
#include "Logger.h"
#include "LoggerLink.h"
#include "ProcessEnd.h"
#include "Report.h"
#include "RunStore.h"
#include "Spool.h"
#include "WholeFile.h"

namespace {

std::wstring ownPath() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::wstring(self, length);
}

// The logger's mode, only as the station starts it: its requests and answers are pipes.
bool startedAsLogger(int argc, wchar_t** argv) {
    return argc == 2 && std::wstring(argv[1]) == logger::kLoggerArgument &&
           GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_PIPE &&
           GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
}

// --upload: every record of the spool into the database; how many went, how many it had. A
// record the database refuses for itself is put aside and named, and the others go on. Here
// the database is the whole work, so it is the station's own call.
int upload(const std::wstring& connection, const char* from) {
    linedb::OpenFailure why;
    std::optional<linedb::RunStore> store = linedb::RunStore::open(connection, why);
    if (!store && why.kind == linedb::OpenFailure::Kind::Refused) {
        std::fprintf(stderr, "KOVRA5120_GPIO_Station: %s is refused: %s (usage: %s)\n", from, why.text.c_str(), usageText().c_str());
        return kError;
    }
    if (!store) {
        warn("the database does not answer: " + why.text);
        return kError;
    }
    const linedb::UploadCount count = linedb::uploadSpool(*store);
    for (const std::vector<std::string>* lines : {&count.refused, &count.stuck}) {
        for (const std::string& line : *lines) warn(line);
    }
    std::string also;
    if (!count.refused.empty()) also += ", " + std::to_string(count.refused.size()) + " refused";
    if (count.stuckLogged > 0) also += ", " + std::to_string(count.stuckLogged) + " in the database but not removed";
    print("upload: %d logged, %d there already%s, %d left in %s\n", count.logged, count.already, also.c_str(), count.left,
          utf8(linedb::spoolFolder()).c_str());
    if (count.stopped) {
        warn(linedb::stopWords(*count.stopped, count.error));
        return kError;
    }
    return count.refused.empty() ? kPass : kError;
}

}  // namespace

namespace {

int run(int argc, wchar_t** argv) {
    if (startedAsLogger(argc, argv)) return logger::serve(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE));
    Options options;
    if (const std::optional<std::string> wrong = parse(argc, argv, options)) {
        std::fprintf(stderr, "KOVRA5120_GPIO_Station: %s (usage: %s)\n", wrong->c_str(), usageText().c_str());
        return kError;
    }
    if (options.help) {
        std::fputs(helpText().c_str(), stdout);
        return kPass;
    }
    // The option wins over the variable; neither is ever shown, only the driver and server.
    const char* databaseFrom = "--database";
    if (!options.database && (options.database = databaseFromEnvironment())) databaseFrom = "KOVRA5120_DATABASE";
    if (options.upload && !options.database) {
        std::fprintf(stderr, "KOVRA5120_GPIO_Station: --upload needs --database or KOVRA5120_DATABASE (usage: %s)\n", usageText().c_str());
        return kError;
    }
    if (options.upload) return upload(*options.database, databaseFrom);

    const std::wstring self = ownPath();
    Display display;
    LineLog log;
    if (options.database) {
        const LineLog::Say out = [&display](const std::string& line) { display.line(line); };
        std::string why;
        if (std::optional<LoggerLink> link = LoggerLink::start(self, why)) {
            std::optional<std::string> refused;
            log = LineLog::open(std::move(*link), *options.database, {}, out, warn, refused);
            if (refused) {
                std::fprintf(stderr, "KOVRA5120_GPIO_Station: %s is refused: %s (usage: %s)\n", databaseFrom, refused->c_str(), usageText().c_str());
                return kError;
            }
        } else {
            log = LineLog::unlogged(why, out, warn);
        }
    }
    Run run = burnIn(options, folderOf(self), log, display);
    log.finished(run.record);

    const std::pair<const std::wstring&, std::string> files[] = {
        {options.record, options.record.empty() ? "" : recordJson(run.record)},
        {options.junit, options.junit.empty() ? "" : junitXml(run.record)},
    };
    for (const auto& [path, text] : files) {
        if (path.empty()) continue;
        if (const std::optional<std::string> failure = writeWhole(path, text)) {
            warn(utf8(path) + " not written: " + *failure);
            run.status = kError;
        }
    }
    return run.status;
}

}  // namespace

// Ended at once with its status: see ProcessEnd.h for why a program that loads the drivers does.
int wmain(int argc, wchar_t** argv) { return endProcess(run(argc, argv)); }
