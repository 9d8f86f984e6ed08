// The command-line layer: one parser over a table of options (each once, its value the next
// word, the one-or-the-other pair, the words that are no option, the usage from the rows), and
// the line program's report options as the served report's query gives them.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Arguments.h"
#include "CommandLine.h"

namespace {

// The object the parser fills. An optional field stays nullopt when its option is absent, `quiet`
// stays false unless its flag is given, and `files` collects, in order, the words that are no
// option, through `file`.
struct Picked {
    std::optional<std::wstring> name, database, dbms;
    bool quiet = false;
    std::vector<std::wstring> files;
};

// Two command masks that rows combine with `|` in `.commands`. An option is accepted only when the
// parsed command is in its row's mask.
constexpr cli::Commands kRead = cli::bit(0), kWrite = cli::bit(1);

// Row order is usage order. `--dbms` is write-only and shown as one of a pair with the row after
// it (`--database`), so giving both under write is refused. `--database` is Needed, so it has no
// brackets in read's usage. `--quiet` has a member pointer in `.flag` and no `.set`, so it takes
// no value word.
constexpr cli::Option<Picked> kPicks[] = {
    {.name = L"--dbms",
     .value = "NAME",
     .set = [](Picked& p, const std::wstring& v) { return cli::text(v, p.dbms); },
     .commands = kWrite,
     .shown = cli::Shown::EitherWithNext},
    {.name = L"--database",
     .value = "CONNECTION",
     .set = [](Picked& p, const std::wstring& v) { return cli::text(v, p.database); },
     .commands = kRead | kWrite,
     .shown = cli::Shown::Needed},
    {.name = L"--name", .value = "TEXT", .set = [](Picked& p, const std::wstring& v) { return cli::text(v, p.name); }, .commands = kRead},
    {.name = L"--quiet", .flag = &Picked::quiet, .commands = kRead},
};

// The handler for words that are no option. Its problem text comes back from parse word for word,
// as in the "a word the command refuses" case, and it stops the parse there. Any other word is
// appended.
cli::Problem file(Picked& picked, const std::wstring& word) {
    if (word == L"missing.json") return std::string("no such file 'missing.json'");
    picked.files.push_back(word);
    return std::nullopt;
}

TEST(CommandLine, EachWordIsReadByItsRowOrRefusedInOneLine) {
    // `operands` decides whether `file` is passed. Without it, a bare word such as "extra" is an
    // unknown argument. `says` is the exact one-line problem expected.
    const struct {
        const char* what;
        cli::Commands command;
        std::vector<std::wstring> words;
        bool operands;
        const char* says;  // what is wrong, or nothing
    } cases[] = {
        {"options in any order", kRead, {L"--quiet", L"--name", L"B-1", L"--database", L"db"}, false, nullptr},
        {"a value that looks like an option is the value", kRead, {L"--name", L"--quiet"}, false, nullptr},
        {"one of the pair", kWrite, {L"--dbms", L"sqlite"}, false, nullptr},
        {"words that are no option, around options", kRead, {L"a.json", L"--database", L"db", L"b.json"}, true, nullptr},
        {"an option twice", kRead, {L"--quiet", L"--name", L"x", L"--quiet"}, false, "--quiet given twice"},
        {"an option without its value", kRead, {L"--quiet", L"--name"}, false, "--name needs a value"},
        {"a value its row refuses", kRead, {L"--name", L""}, false, "--name takes a text that is not empty"},
        {"an option of another command", kRead, {L"--dbms", L"x"}, false, "unknown argument '--dbms' for read"},
        {"a word that is no option where none is taken", kRead, {L"extra"}, false, "unknown argument 'extra' for read"},
        {"a word the command refuses", kRead, {L"a.json", L"missing.json"}, true, "no such file 'missing.json'"},
        {"both of the pair", kWrite, {L"--database", L"db", L"--dbms", L"x"}, false, "--dbms and --database exclude each other"},
    };
    // Each case gets a fresh Picked. The " for read" suffix is appended only to unknown-argument
    // messages, so "extra" reports "unknown argument 'extra' for read".
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        Picked picked;
        const cli::Problem problem =
            cli::parse<Picked>(kPicks, each.command, each.words, picked, each.operands ? file : nullptr, " for read");
        // A null `says` means the parse must succeed with no problem.
        EXPECT_EQ(problem, each.says ? cli::Problem(each.says) : std::nullopt);
    }

    // Without a suffix the unknown-argument text has nothing after the quoted word, as the last
    // check of this test shows.
    Picked picked;
    ASSERT_EQ(cli::parse<Picked>(kPicks, kRead, {{L"--quiet", L"--name", L"B-\u00e4"}}, picked), std::nullopt);
    EXPECT_TRUE(picked.quiet);
    EXPECT_EQ(picked.name, L"B-\u00e4");
    EXPECT_EQ(picked.database, std::nullopt);
    // `picked = {}` resets the object in place. The word after `--name` is its value even though
    // it reads as `--quiet`, so quiet stays false. Operands on both sides of options keep their
    // order.
    ASSERT_EQ(cli::parse<Picked>(kPicks, kRead, {{L"a.json", L"--name", L"--quiet", L"b.json"}}, picked = {}, file), std::nullopt);
    EXPECT_EQ(picked.name, L"--quiet");
    EXPECT_FALSE(picked.quiet);
    EXPECT_EQ(picked.files, (std::vector<std::wstring>{L"a.json", L"b.json"}));
    // The forms every option given belongs to: what a program of two forms tells them apart by.
    cli::Commands forms = 0;
    // With kEvery as the command, `forms` receives the commands shared by every option given.
    // `--database` alone gives read|write; adding read-only `--quiet` narrows this to read.
    ASSERT_EQ(cli::parse<Picked>(kPicks, cli::kEvery, {{L"--database", L"db"}}, picked = {}, nullptr, {}, &forms), std::nullopt);
    EXPECT_EQ(forms, kRead | kWrite);
    ASSERT_EQ(cli::parse<Picked>(kPicks, cli::kEvery, {{L"--database", L"db", L"--quiet"}}, picked = {}, nullptr, {}, &forms), std::nullopt);
    EXPECT_EQ(forms, kRead);
    // A word of another script comes back whole in the one line.
    EXPECT_EQ(cli::parse<Picked>(kPicks, kRead, {{L"--\u4e2d"}}, picked = {}), cli::Problem("unknown argument '--\u4e2d'"));
}

// Read drops the write-only `--dbms` and brackets optional rows. Write drops the read-only rows
// and shows the pair in parentheses.
TEST(CommandLine, TheUsageIsTheRowsOfItsCommand) {
    EXPECT_EQ(cli::synopsis<Picked>(kPicks, kRead), "--database CONNECTION [--name TEXT] [--quiet]");
    EXPECT_EQ(cli::synopsis<Picked>(kPicks, kWrite), "(--dbms NAME | --database CONNECTION)");
}

// The served report's query goes through the report's own checks, and only the options that
// select what it shows: none that names a file to write, a database or another command's.
TEST(LineArguments, TheQueryTakesTheReportsSelectionOnly) {
    // One Arguments accumulates every pair, as a query with several parameters would.
    line::Arguments arguments;
    for (const auto& [name, value] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"since", L"2026-11-01"}, {L"until", L"2026-11-30"}, {L"board-id", L"B-\u00e4"}, {L"part", L"KOVRA-5120"},
             {L"revision", L"C"}, {L"lot", L"A-2612"}, {L"group-by", L"fixture"}}) {
        EXPECT_EQ(line::reportOption(name, value, arguments), std::nullopt) << cli::narrow(name);
    }
    EXPECT_EQ(arguments.since, "2026-11-01");
    EXPECT_EQ(arguments.until, "2026-11-30");
    EXPECT_EQ(arguments.boardId, L"B-\u00e4");
    EXPECT_EQ(arguments.labels.partNumber, L"KOVRA-5120");
    EXPECT_EQ(arguments.labels.revision, L"C");
    EXPECT_EQ(arguments.labels.lot, L"A-2612");
    // No query name sets the fixture label, so it stays unset. "group-by fixture" points at index
    // 3 of kGroupKeys, matching fixture's place in the refusal text "lot, revision, part, fixture
    // or station".
    EXPECT_EQ(arguments.labels.fixture, std::nullopt);
    EXPECT_EQ(arguments.groupBy, &line::kGroupKeys[3]);

    // The accepted names, appended after each unknown-parameter message.
    const std::string kTaken = "since, until, board-id, part, revision, lot or group-by";
    const struct {
        std::wstring name, value;
        std::string says;
    } refused[] = {
        {L"since", L"2026-02-29", "--since takes a date YYYY-MM-DD of the calendar, not '2026-02-29'"},
        {L"group-by", L"shift", "--group-by takes lot, revision, part, fixture or station, not 'shift'"},
        {L"lot", L"", "--lot takes a text that is not empty"},
        {L"html", L"Z:\\tmp\\page.html", "unknown parameter 'html': " + kTaken},
        {L"json", L"Z:\\tmp\\figures.json", "unknown parameter 'json': " + kTaken},
        {L"database", L"Driver={SQLite3};Database=x", "unknown parameter 'database': " + kTaken},
        {L"dbms", L"sqlite", "unknown parameter 'dbms': " + kTaken},
        {L"from", L"1", "unknown parameter 'from': " + kTaken},
        {L"fixture", L"FX-1", "unknown parameter 'fixture': " + kTaken},
        {L"--since", L"2026-11-01", "unknown parameter '--since': " + kTaken},
    };
    // Each refusal starts from a fresh Arguments. The check shows that no refused name, including
    // html, json, database or dbms, writes an output path or database setting. A leading "--" is
    // refused too, because query names carry no dashes.
    for (const auto& each : refused) {
        line::Arguments untouched;
        EXPECT_EQ(line::reportOption(each.name, each.value, untouched), cli::Problem(each.says));
        EXPECT_TRUE(untouched.html.empty() && untouched.json.empty() && untouched.database.empty() && untouched.dbms.empty());
    }
}

}  // namespace
