// The command-line layer: one parser over a table of options (each once, its value the next
// word, the one-or-the-other pair, the words that are no option, the usage from the rows).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CommandLine.h"

namespace {

struct Picked {
    std::optional<std::wstring> name, database, dbms;
    bool quiet = false;
    std::vector<std::wstring> files;
};

constexpr cli::Commands kRead = cli::bit(0), kWrite = cli::bit(1);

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
    {.name = L"--quiet",
     .set = [](Picked& p, const std::wstring&) {
         p.quiet = true;
         return cli::Problem();
     },
     .commands = kRead},
};

cli::Problem file(Picked& picked, const std::wstring& word) {
    if (word == L"missing.json") return std::string("no such file 'missing.json'");
    picked.files.push_back(word);
    return std::nullopt;
}

TEST(CommandLine, EachWordIsReadByItsRowOrRefusedInOneLine) {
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
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        Picked picked;
        const cli::Problem problem =
            cli::parse<Picked>(kPicks, each.command, each.words, picked, each.operands ? file : nullptr, " for read");
        EXPECT_EQ(problem, each.says ? cli::Problem(each.says) : std::nullopt);
    }

    Picked picked;
    ASSERT_EQ(cli::parse<Picked>(kPicks, kRead, {{L"--quiet", L"--name", L"B-\u00e4"}}, picked), std::nullopt);
    EXPECT_TRUE(picked.quiet);
    EXPECT_EQ(picked.name, L"B-\u00e4");
    EXPECT_EQ(picked.database, std::nullopt);
    ASSERT_EQ(cli::parse<Picked>(kPicks, kRead, {{L"a.json", L"--name", L"--quiet", L"b.json"}}, picked = {}, file), std::nullopt);
    EXPECT_EQ(picked.name, L"--quiet");
    EXPECT_FALSE(picked.quiet);
    EXPECT_EQ(picked.files, (std::vector<std::wstring>{L"a.json", L"b.json"}));
    // The forms every option given belongs to: what a program of two forms tells them apart by.
    cli::Commands forms = 0;
    ASSERT_EQ(cli::parse<Picked>(kPicks, cli::kEvery, {{L"--database", L"db"}}, picked = {}, nullptr, {}, &forms), std::nullopt);
    EXPECT_EQ(forms, kRead | kWrite);
    ASSERT_EQ(cli::parse<Picked>(kPicks, cli::kEvery, {{L"--database", L"db", L"--quiet"}}, picked = {}, nullptr, {}, &forms), std::nullopt);
    EXPECT_EQ(forms, kRead);
    // A word of another script comes back whole in the one line.
    EXPECT_EQ(cli::parse<Picked>(kPicks, kRead, {{L"--\u4e2d"}}, picked = {}), cli::Problem("unknown argument '--\u4e2d'"));
}

TEST(CommandLine, TheUsageIsTheRowsOfItsCommand) {
    EXPECT_EQ(cli::synopsis<Picked>(kPicks, kRead), "--database CONNECTION [--name TEXT] [--quiet]");
    EXPECT_EQ(cli::synopsis<Picked>(kPicks, kWrite), "(--dbms NAME | --database CONNECTION)");
}

}  // namespace
