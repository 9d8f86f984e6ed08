// The line program's commands and their options: one row of kCommands for each command, one
// row of kOptions for each option, with the commands that take it. A new command is rows here
// and its case in main.cpp.
#include "Arguments.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "CommandLine.h"
#include "CommonOptions.h"
#include "Environment.h"
#include "Odbc.h"
#include "Schema.h"
#include "Text.h"
#include "WholeFile.h"

namespace line {

// A day of the calendar, as the record's times are read: February 30th is none.
std::optional<std::string> calendarDate(const std::wstring& text) {
    // Exactly ten characters, then read as midnight UTC of that day by the same reader as the
    // records' times, so a date that reader cannot place fails here too; "2024-3-05" fails on
    // length alone.
    const std::string date = utf8(text);
    if (date.size() != 10 || !readIsoTime(date + "T00:00:00Z")) return std::nullopt;
    return date;
}

namespace {

// A command's enumerator value (Report 0 to Serve 3) is its bit in the set of commands an option
// serves, so kQuery's bit 31 never meets a command's.
constexpr cli::Commands of(Command command) { return cli::bit(unsigned(command)); }
// The report's options that the served report's query takes as well (reportOption).
constexpr cli::Commands kQuery = cli::bit(31);
constexpr std::string_view kDate = "a date YYYY-MM-DD of the calendar";

struct CommandRow {
    std::wstring_view name = {};
    Command command = Command::Report;
    cli::Operand<Arguments> operand = nullptr;  // its words that are not options; none: they are unknown
    std::string_view operands = {};             // how its usage shows them
};

// Rows in the order usage() and help() show them; the command line's first word must equal a name
// exactly.
constexpr CommandRow kCommands[] = {
    {L"report", Command::Report},
    {L"upload", Command::Upload,
     [](Arguments& a, const std::wstring& word) {
         // An empty full path counts as missing, a directory is refused too, and the same file
         // given twice is kept twice.
         const std::wstring full = fullPath(word);
         const DWORD attributes = full.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(full.c_str());
         if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
             return cli::Problem("no such record file '" + utf8(word) + "'");
         }
         a.records.push_back(full);
         return cli::Problem();
     },
     "[RECORD.json...]"},
    {L"schema", Command::Schema},
    {L"serve", Command::Serve},
};

// HOST:PORT of --listen: an address in numbers (the server binds to it; a name would have to be
// looked up), IPv6 in brackets. Checked as an address when the server binds.
bool listenAddress(const std::string& text, std::string& host, unsigned short& port) {
    // The last colon splits host from port, so the colons inside a bracketed IPv6 address stay in
    // the host: "[::1]:5120" gives "[::1]" and "5120", then "::1" once the brackets go.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string address = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    if (address.front() == '[') {
        if (address.size() < 3 || address.back() != ']') return false;
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
        return false;
    }
    // Only hex digits, dots and colons pass: a host name fails here, while a malformed numeric
    // address passes until the bind.
    if (address.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos) return false;
    // At most five digits, so atol cannot overflow; the range test then refuses 0 and 65536 to
    // 99999.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const long number = std::atol(digits.c_str());
    if (number < 1 || number > 65535) return false;
    // Host and port are written only on success, so a refused --listen leaves the defaults in
    // place.
    host = address;
    port = static_cast<unsigned short>(number);
    return true;
}

// Matched against the --group-by name, not the column: "part" finds part_number; nullopt when no
// key has that name.
std::optional<const GroupKey*> groupKeyNamed(const std::wstring& name) {
    for (const GroupKey& key : kGroupKeys) {
        if (name == key.name) return &key;
    }
    return std::nullopt;
}

// A version of the schema older than this program's, as digits.
std::optional<int> olderVersion(const std::wstring& value) {
    const std::string text = utf8(value);
    // Fewer than four digits keeps atoi in range; leading zeros pass, so "007" reads as 7, while 0
    // or any version not below the program's is refused.
    const bool digits = !text.empty() && text.size() < 4 && text.find_first_not_of("0123456789") == std::string::npos;
    const int version = digits ? std::atoi(text.c_str()) : 0;
    if (version < 1 || version >= linedb::kSchemaVersion) return std::nullopt;
    return version;
}

// Names in kGroupKeys order, used both for the refusal message and for --group-by's choices.
std::vector<std::string> groupKeyNames() {
    std::vector<std::string> names;
    for (const GroupKey& key : kGroupKeys) names.push_back(utf8(key.name));
    return names;
}

// An option's commands bits say which commands take it; those carrying kQuery are also the only
// ones reportOption accepts from a web query.
constexpr cli::Option<Arguments> kOptions[] = {
    {.name = L"--dbms",
     .value = "NAME",
     .set = [](Arguments& a, const std::wstring& v) {
         if (!linedb::dialectNamed(v)) return cli::Problem(cli::takes(linedb::dialectNames(), v));
         a.dbms = v;
         return cli::Problem();
     },
     .help = "schema: the DBMS whose SQL to print",
     .commands = of(Command::Schema),
     .shown = cli::Shown::EitherWithNext},
    linedb::databaseOption<Arguments, &Arguments::database>(
        "the line's database, an ODBC connection string (default: the variable KOVRA5120_DATABASE)",
        of(Command::Report) | of(Command::Upload) | of(Command::Schema) | of(Command::Serve), cli::Shown::Needed),
    {.name = L"--since",
     .value = "YYYY-MM-DD",
     .set = [](Arguments& a, const std::wstring& v) { return cli::read(v, a.since, calendarDate, kDate); },
     .help = "the period's first day (UTC); without it, from the first run",
     .commands = of(Command::Report) | kQuery},
    {.name = L"--until",
     .value = "YYYY-MM-DD",
     .set = [](Arguments& a, const std::wstring& v) { return cli::read(v, a.until, calendarDate, kDate); },
     .help = "the period's last day (UTC), included; without it, to the last run",
     .commands = of(Command::Report) | kQuery},
    {.name = L"--board-id",
     .value = "TEXT",
     .set = [](Arguments& a, const std::wstring& v) { return cli::text(v, a.boardId); },
     .help = "one board's runs only",
     .commands = of(Command::Report) | kQuery},
    // The labels a report selects by, under the station's names for them; the fixture is what
    // the burn-in compares, not a selection.
    linedb::labelOption<Arguments, 0>("only the runs of that part", of(Command::Report) | kQuery),
    linedb::labelOption<Arguments, 1>("only the runs of that revision", of(Command::Report) | kQuery),
    linedb::labelOption<Arguments, 2>("only the runs of that lot", of(Command::Report) | kQuery),
    {.name = L"--group-by",
     .set = [](Arguments& a, const std::wstring& v) { return cli::read(v, a.groupBy, groupKeyNamed, cli::oneOf(groupKeyNames())); },
     .help = "what the burn-in's groups compare (default: lot)",
     .commands = of(Command::Report) | kQuery,
     .choices = [] {
         std::string text;
         // Joined with '|' in table order: lot|revision|part|fixture|station.
         for (const std::string& name : groupKeyNames()) text += (text.empty() ? "" : "|") + name;
         return text;
     }},
    linedb::outputFileOption<Arguments, &Arguments::html>(L"--html", "write the report's page", of(Command::Report)),
    linedb::outputFileOption<Arguments, &Arguments::json>(L"--json", "write the report's figures, for other tools", of(Command::Report)),
    {.name = L"--listen",
     .value = "HOST:PORT",
     .set = [](Arguments& a, const std::wstring& v) {
         if (listenAddress(utf8(v), a.listenHost, a.listenPort)) return cli::Problem();
         return cli::Problem(cli::takes("HOST:PORT, an IP address and a port 1 to 65535 ([::1]:5120 for IPv6)", v));
     },
     .help = "serve: the address and port to serve on (default: 127.0.0.1:5120, this computer only)",
     .commands = of(Command::Serve)},
    {.name = L"--from",
     .value = "VERSION",
     .set = [](Arguments& a, const std::wstring& v) {
         return cli::read(v, a.from, olderVersion, "an older version of the schema, 1 to " + std::to_string(linedb::kSchemaVersion - 1));
     },
     .help = "schema: the older version to upgrade from",
     .commands = of(Command::Schema)},
};

// The commands' names, in kCommands order, for the messages about a missing or unknown command.
std::string commandNames() {
    std::vector<std::string> names;
    for (const CommandRow& row : kCommands) names.push_back(utf8(row.name));
    return cli::oneOf(names);
}

std::string commandUsage(const CommandRow& row) {
    // The command's name, then the options its bit selects, then its operands if it has any, as in
    // "upload ... [RECORD.json...]".
    std::string text = utf8(row.name) + " " + cli::synopsis<Arguments>(kOptions, of(row.command));
    return row.operands.empty() ? text : text + " " + std::string(row.operands);
}

// The period's first day after its last: what is wrong with it, or nothing.
cli::Problem periodProblem(const Arguments& arguments) {
    // Compared as text: both are ten-character zero-padded dates, so text order is day order, e.g.
    // "2024-03-01" > "2024-02-28"; an empty end is unbounded and never conflicts.
    if (!arguments.since.empty() && !arguments.until.empty() && arguments.since > arguments.until) {
        return "--since " + arguments.since + " is after --until " + arguments.until;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> parseArguments(const std::vector<std::wstring>& argv, Arguments& arguments) {
    // --help is honoured only as the sole word; nothing else is read then.
    if (argv.size() == 1 && argv[0] == L"--help") {
        arguments.help = true;
        return std::nullopt;
    }
    if (argv.empty()) return "no command: " + commandNames();
    const CommandRow* row = std::find_if(std::begin(kCommands), std::end(kCommands), [&](const CommandRow& each) { return argv[0] == each.name; });
    if (row == std::end(kCommands)) return "unknown command '" + utf8(argv[0]) + "': " + commandNames();
    arguments.command = row->command;
    // Every word after the command goes to the option parser, with only this command's bit and a "
    // for NAME" suffix for its messages.
    const std::span<const std::wstring> words = std::span(argv).subspan(1);
    if (cli::Problem wrong = cli::parse<Arguments>(kOptions, of(row->command), words, arguments, row->operand, " for " + utf8(row->name))) {
        return wrong;
    }
    const bool schema = arguments.command == Command::Schema;
    // schema with --dbms needs no database; every other case needs --database or, failing that,
    // the variable, which --database overrides.
    if (arguments.database.empty() && !(schema && !arguments.dbms.empty())) {
        const std::optional<std::wstring> variable = databaseFromEnvironment();
        if (!variable) {
            return std::string(schema ? "no DBMS: --dbms NAME, --database CONNECTION or KOVRA5120_DATABASE"
                                      : "no database: --database CONNECTION or KOVRA5120_DATABASE");
        }
        arguments.database = *variable;
    }
    // Checked after all words are read, so --until may come before --since.
    if (cli::Problem wrong = periodProblem(arguments)) return wrong;
    // Both hold full paths, so one file named twice compares equal here; two empty values are not
    // a clash.
    if (!arguments.html.empty() && arguments.html == arguments.json) return std::string("--html and --json name the same file");
    return std::nullopt;
}

std::optional<std::string> reportOption(std::wstring_view name, const std::wstring& value, Arguments& arguments) {
    const std::wstring option = L"--" + std::wstring(name);
    // Searching only the kQuery options makes --html, --json, --database and --listen unknown from
    // a query, so a request cannot name a file or a database.
    const cli::Option<Arguments>* row = cli::find<Arguments>(kOptions, kQuery, option);
    if (!row) {
        std::vector<std::string> taken;
        for (const cli::Option<Arguments>& each : kOptions) {
            // The known names are listed without their two dashes, as a query gives them.
            if (each.commands & kQuery) taken.push_back(utf8(each.name.substr(2)));
        }
        return "unknown parameter '" + utf8(name) + "': " + cli::oneOf(taken);
    }
    // The setter's message gets the dashed option name in front, as the command line would show
    // it.
    if (cli::Problem wrong = row->set(arguments, value)) return utf8(option) + " " + *wrong;
    return std::nullopt;
}

std::optional<std::string> reportParameters(const std::vector<std::pair<std::string, std::string>>& parameters,
                                            const std::wstring& database, Arguments& arguments) {
    // The served database is set first, and no parameter can change it.
    arguments.database = database;
    std::vector<std::string> given;
    for (const auto& [name, value] : parameters) {
        // Repeats are refused by raw name before any value is read, so since=a&since=b fails
        // whatever the values.
        if (std::find(given.begin(), given.end(), name) != given.end()) return "--" + name + " given twice";
        given.push_back(name);
        if (cli::Problem wrong = reportOption(wide(name), wide(value), arguments)) return wrong;
    }
    // The period's order is checked once every parameter is set, as on the command line.
    return periodProblem(arguments);
}

std::string usage() {
    std::string text = "KOVRA5120_GPIO_Line.exe ";
    // The first row, found by its address, gets no separator: "KOVRA5120_GPIO_Line.exe report ...
    // | upload ...".
    for (const CommandRow& row : kCommands) text += (&row == kCommands ? "" : " | ") + commandUsage(row);
    return text;
}

std::string help() {
    std::string text;
    // The first line opens with "usage: " and the rest with seven spaces, so the program names
    // line up; every option's help follows.
    for (const CommandRow& row : kCommands) text += (&row == kCommands ? "usage: " : "       ") + std::string("KOVRA5120_GPIO_Line.exe ") + commandUsage(row) + "\n";
    return text + cli::help<Arguments>(kOptions, cli::kEvery);
}

}  // namespace line
