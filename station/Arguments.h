// The station's arguments: what a run is asked for, and what is wrong with a command line.
#pragma once

#include <optional>
#include <string>

#include "RunRecord.h"

inline constexpr char kUsage[] =
    "KOVRA5120_GPIO_Station.exe [--cycles N] [--minutes M] [--board-id TEXT] [--part TEXT] [--revision TEXT] [--lot TEXT] "
    "[--fixture TEXT] [--junit FILE] [--record FILE] "
    "[--database CONNECTION] | --upload [--database CONNECTION]";

struct Options {
    std::optional<long> cycles;
    std::optional<double> minutes;
    std::optional<std::wstring> boardId;
    BoardLabels labels;                    // --part, --revision, --lot, --fixture
    std::wstring junit, record;            // full paths, or empty
    std::optional<std::wstring> database;  // an ODBC connection string: a secret, never shown
    bool upload = false;
};

// Reads the arguments; returns what is wrong with them, or nothing.
std::optional<std::string> parse(int argc, wchar_t** argv, Options& options);
