// The station's arguments, each checked before anything runs: one row of kOptions each.
#include "Arguments.h"

#include <cwchar>
#include <vector>

#include "CommandLine.h"
#include "CommonOptions.h"

namespace {

// A whole number, digits only, 1 to a billion.
std::optional<long> wholeNumber(const std::wstring& text) {
    // Ten digits at most keeps wcstoll far from overflow, and the digit check rules out signs and
    // spaces, so the range test sees the exact value: "0005" gives 5, while "0" and "1000000001"
    // give nothing.
    if (text.empty() || text.size() > 10 || text.find_first_not_of(L"0123456789") != std::wstring::npos) return {};
    const long long value = std::wcstoll(text.c_str(), nullptr, 10);
    if (value < 1 || value > 1000000000) return {};
    return long(value);
}

// Minutes as digits with an optional decimal part ("90", "0.5"), above 0, at most a year.
std::optional<double> minutesNumber(const std::wstring& text) {
    // Refuses a second point and a point at either end, so "90" and "0.5" pass while ".5", "5."
    // and "1.2.3" do not; with only digits and one inner point left, wcstod reads the whole text.
    const std::size_t point = text.find(L'.');
    if (text.empty() || text.find_first_not_of(L"0123456789.") != std::wstring::npos ||
        (point != std::wstring::npos && (text.find(L'.', point + 1) != std::wstring::npos || point == 0 ||
                                         point + 1 == text.size()))) {
        return {};
    }
    const double value = std::wcstod(text.c_str(), nullptr);
    // The negated test refuses 0 and "0.00"; 525600 is 365 × 24 × 60, the minutes in a year.
    if (!(value > 0) || value > 525600) return {};
    return value;
}

// The station's two forms: a burn-in, or --upload, which runs none.
constexpr cli::Commands kRun = cli::bit(0), kUpload = cli::bit(1);

// Each row's commands bits give the forms that accept it: --upload is in kUpload alone, --database
// in both, every other option in kRun alone.
constexpr cli::Option<Options> kOptions[] = {
    {.name = L"--upload",
     .flag = &Options::upload,
     .help = "run nothing: log the records of the spool in the database",
     .commands = kUpload,
     .shown = cli::Shown::Needed},
    {.name = L"--cycles",
     .value = "N",
     .set = [](Options& o, const std::wstring& v) { return cli::read(v, o.cycles, wholeNumber, "a whole number from 1 to 1000000000"); },
     .help = "end the run after N passed cycles (1 to 1000000000)",
     .commands = kRun},
    {.name = L"--minutes",
     .value = "M",
     .set = [](Options& o, const std::wstring& v) {
         return cli::read(v, o.minutes, minutesNumber, "a number of minutes above 0 (such as 90 or 0.5)");
     },
     .help = "end the run after M minutes (such as 90 or 0.5); with --cycles, whichever comes first",
     .commands = kRun},
    {.name = L"--board-id",
     .value = "TEXT",
     .set = [](Options& o, const std::wstring& v) { return cli::text(v, o.boardId); },
     .help = "the board's name in the record and report (default: the computer name)",
     .commands = kRun},
    linedb::labelOption<Options, 0>("the board's part number, in the record and the line's database", kRun),
    linedb::labelOption<Options, 1>("the board's revision", kRun),
    linedb::labelOption<Options, 2>("the board's lot", kRun),
    linedb::labelOption<Options, 3>("the fixture the board sits in, where a PC holds several", kRun),
    linedb::outputFileOption<Options, &Options::junit>(L"--junit", "write the run's JUnit XML report", kRun),
    linedb::outputFileOption<Options, &Options::record>(L"--record", "write the run's record, one JSON object", kRun),
    linedb::databaseOption<Options, &Options::database>("log the run in the line's database (default: the variable KOVRA5120_DATABASE)",
                                                         kRun | kUpload),
};

}  // namespace

// The words leave out the program's name. A lone --help sets options.help and returns before any
// option is checked; an empty result means the options are ready, otherwise the text says what is
// wrong.
std::optional<std::string> parse(int argc, wchar_t** argv, Options& options) {
    const std::vector<std::wstring> words(argv + 1, argv + argc);
    if (words.size() == 1 && words[0] == L"--help") {
        options.help = true;
        return std::nullopt;
    }
    cli::Commands forms = 0;
    if (cli::Problem wrong = cli::parse<Options>(kOptions, cli::kEvery, words, options, nullptr, {}, &forms)) return wrong;
    // With --upload set, `forms` as cli::parse fills it must include kUpload; otherwise the error
    // names --database as the only option the upload form takes.
    if (options.upload && !(forms & kUpload)) return "--upload runs no burn-in: it takes only --database";
    return std::nullopt;
}

namespace {

// The order matters to helpText: the first form is led by "usage: ", the rest by seven spaces that
// line up under it.
constexpr cli::Commands kForms[] = {kRun, kUpload};

std::string form(cli::Commands which) { return "KOVRA5120_GPIO_Station.exe " + cli::synopsis<Options>(kOptions, which); }

}  // namespace

// The one-line usage joins both forms with " | ", naming the program only before the first.
std::string usageText() { return form(kRun) + " | " + cli::synopsis<Options>(kOptions, kUpload); }

std::string helpText() {
    std::string text;
    for (const cli::Commands which : kForms) text += (which == kForms[0] ? "usage: " : "       ") + form(which) + "\n";
    return text + cli::help<Options>(kOptions, cli::kEvery);
}
