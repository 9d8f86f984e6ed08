// The kit's one command-line layer. A program's options are rows of a constexpr table (the
// option's name, the value it takes, what it sets, its help line), one parser reads the words
// against it, and the usage and help are made from the same rows, so that an option is added in
// one place. Wide words, as wmain has them; what is wrong is one line of text, never an
// exception, since the programs are built without them (which is why it is not Debian's CLI11
// or cxxopts: docs/architecture.md).
//
// For example, given std::span<const std::wstring> words:
//   struct Options {
//       std::optional<std::wstring> board;
//       bool quiet = false;
//   };
//   static constexpr cli::Option<Options> kOptions[] = {
//       {.name = L"--board-id", .value = "TEXT",
//        .set = [](Options& o, const std::wstring& v) { return cli::text(v, o.board); },
//        .help = "the board's name in the record"},
//       {.name = L"--quiet", .flag = &Options::quiet, .help = "no line for each cycle"},
//   };
//   Options options;
//   // "--board-id needs a value", "--quiet given twice", "unknown argument '-q'", or nothing:
//   const cli::Problem wrong = cli::parse<Options>(kOptions, cli::kEvery, words, options);
//   // "[--board-id TEXT] [--quiet]":
//   const std::string usage = cli::synopsis<Options>(kOptions, cli::kEvery);
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// What is wrong with a command line, in one line, or nothing.
using Problem = std::optional<std::string>;

// The commands (or forms) of a program that take an option, one bit each; a program of one
// form gives its options every bit.
using Commands = unsigned;
inline constexpr Commands kEvery = ~0u;
constexpr Commands bit(unsigned index) { return 1u << index; }

// How the usage shows an option: "[--lot TEXT]", "--database CONNECTION" (needed, from the option
// or from wherever the program looks for it without), or with the command's next option as the
// one or the other, "(--dbms NAME | --database CONNECTION)": those two may not both be given.
enum class Shown { Optional, Needed, EitherWithNext };

template <typename Target>
struct Option {
    std::wstring_view name = {};  // as it is typed: L"--cycles"
    std::string_view value = {};  // the value's name in the usage ("N", "FILE"); none for a flag
    // Sets the option from its value; says what the value should be, without the option's
    // name, which the parser puts before it: "takes a whole number, not 'x'".
    Problem (*set)(Target&, const std::wstring& value) = nullptr;
    bool Target::*flag = nullptr;  // or, for a flag, what it turns on
    std::string_view help = {};  // one line for --help
    Commands commands = kEvery;
    Shown shown = Shown::Optional;
    // The values the option takes, for the usage in place of `value` ("lot|revision"), where
    // they are a table of the program's own.
    std::string (*choices)() = nullptr;
};

// A program's word that is not an option (an upload's record file): taken, or what is wrong.
template <typename Target>
using Operand = Problem (*)(Target&, const std::wstring& word);

// Text as UTF-8, for the one line that says what is wrong.
std::string narrow(std::wstring_view text);
// The refusal of a value: "takes WHAT, not 'VALUE'".
std::string takes(std::string_view what, std::wstring_view value);
// Names as a reader lists them: "a", "a or b", "a, b or c".
std::string oneOf(std::span<const std::string> names);

// A text value that may not be empty, such as a board's label: "takes WHAT that is not empty"
// (never the value, which may be a secret).
Problem text(const std::wstring& value, std::optional<std::wstring>& into, std::string_view what = "a text");
Problem text(const std::wstring& value, std::wstring& into, std::string_view what = "a text");

// A value that `read` makes into what the option sets, or refuses with nothing: "takes WHAT,
// not 'VALUE'".
template <typename Into, typename Read>
Problem read(const std::wstring& value, Into& into, Read read, std::string_view what) {
    auto made = read(value);
    if (!made) return takes(what, value);
    into = *made;
    return std::nullopt;
}

namespace detail {
std::string shown(std::wstring_view name, std::string_view value, bool optional);
Problem unknown(std::wstring_view word, std::string_view where);
Problem named(std::wstring_view name, const Problem& problem);
std::string helpLine(std::string shown, std::string_view help);
}  // namespace detail

template <typename Target>
const Option<Target>* find(std::span<const Option<Target>> table, Commands command, std::wstring_view name) {
    for (const Option<Target>& option : table) {
        if ((option.commands & command) && option.name == name) return &option;
    }
    return nullptr;
}

// Reads `words` against the rows of `table` that `command` takes, each option once, its value
// the word after it; the words that are not options go to `operand`, or are unknown. `where`
// follows the name of an unknown one (" for report"). `forms`, if given, gets the commands that
// every option given belongs to.
template <typename Target>
Problem parse(std::span<const Option<Target>> table, Commands command, std::span<const std::wstring> words, Target& target,
              Operand<Target> operand = nullptr, std::string_view where = {}, Commands* forms = nullptr) {
    std::vector<const Option<Target>*> given;
    Commands fits = command;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::wstring& word = words[i];
        if (operand && !word.starts_with(L"--")) {
            if (Problem problem = operand(target, word)) return problem;
            continue;
        }
        const Option<Target>* option = find(table, command, word);
        if (!option) return detail::unknown(word, where);
        for (const Option<Target>* before : given) {
            if (before == option) return detail::named(word, std::string("given twice"));
        }
        given.push_back(option);
        fits &= option->commands;
        if (option->flag) {
            target.*option->flag = true;
            continue;
        }
        if (i + 1 >= words.size()) return detail::named(word, std::string("needs a value"));
        if (Problem problem = option->set(target, words[++i])) return detail::named(word, problem);
    }
    for (auto each = table.begin(); each != table.end(); ++each) {
        if (!(each->commands & command) || each->shown != Shown::EitherWithNext) continue;
        const auto other = std::find_if(each + 1, table.end(), [&](const Option<Target>& next) { return next.commands & command; });
        const auto has = [&](const Option<Target>& option) { return std::find(given.begin(), given.end(), &option) != given.end(); };
        if (other != table.end() && has(*each) && has(*other)) {
            return narrow(each->name) + " and " + narrow(other->name) + " exclude each other";
        }
    }
    if (forms) *forms = fits;
    return std::nullopt;
}

// The options of `command` as its usage shows them, in the table's order:
// "[--since YYYY-MM-DD] (--dbms NAME | --database CONNECTION) [--upload]".
template <typename Target>
std::string synopsis(std::span<const Option<Target>> table, Commands command) {
    std::string made;
    bool either = false;
    for (const Option<Target>& option : table) {
        if (!(option.commands & command)) continue;
        const std::string value = option.choices ? option.choices() : std::string(option.value);
        made += made.empty() || either ? "" : " ";
        if (option.shown == Shown::EitherWithNext) made += "(";
        made += detail::shown(option.name, value, option.shown == Shown::Optional && !either);
        made += option.shown == Shown::EitherWithNext ? " | " : either ? ")" : "";
        either = option.shown == Shown::EitherWithNext;
    }
    return made;
}

// One line for each option of `command`: its name and value, then its help line.
template <typename Target>
std::string help(std::span<const Option<Target>> table, Commands command) {
    std::string made;
    for (const Option<Target>& option : table) {
        if (!(option.commands & command)) continue;
        const std::string value = option.choices ? option.choices() : std::string(option.value);
        made += detail::helpLine(detail::shown(option.name, value, false), option.help);
    }
    return made;
}

}  // namespace cli
