// The options the station and the line program both take, one row maker each, so that the two
// read and refuse them alike: --database, a board's labels, a file to write.
#pragma once

#include <string>
#include <string_view>

#include "CommandLine.h"
#include "RunRecord.h"
#include "WholeFile.h"

namespace linedb {

// --database: an ODBC connection string, refused when empty and never shown, since it may hold
// a password. `Member` is where it goes, a std::wstring or an optional one.
template <typename Target, auto Member>
constexpr cli::Option<Target> databaseOption(std::string_view help, cli::Commands commands, cli::Shown shown = cli::Shown::Optional) {
    return {.name = L"--database",
            .value = "CONNECTION",
            .set = [](Target& target, const std::wstring& value) { return cli::text(value, target.*Member, "an ODBC connection string"); },
            .help = help,
            .commands = commands,
            .shown = shown};
}

// One of kBoardLabels by its station's name (--part), into the target's BoardLabels.
template <typename Target, std::size_t label>
constexpr cli::Option<Target> labelOption(std::string_view help, cli::Commands commands) {
    return {.name = kBoardLabels[label].argument,
            .value = "TEXT",
            .set = [](Target& target, const std::wstring& value) { return cli::text(value, target.labels.*kBoardLabels[label].value); },
            .help = help,
            .commands = commands};
}

// A file the program writes (--record, --json): its full path, where its folder is there.
template <typename Target, auto Member>
constexpr cli::Option<Target> outputFileOption(std::wstring_view name, std::string_view help, cli::Commands commands) {
    return {.name = name,
            .value = "FILE",
            .set = [](Target& target, const std::wstring& value) {
                return cli::read(value, target.*Member, outputFile, "a file in a folder that exists");
            },
            .help = help,
            .commands = commands};
}

}  // namespace linedb
