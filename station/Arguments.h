// The station's arguments: what a run is asked for, and what is wrong with a command line.
#pragma once

#include <optional>
#include <string>

#include "RunRecord.h"

struct Options {
    std::optional<long> cycles;
    std::optional<double> minutes;
    std::optional<std::wstring> boardId;
    BoardLabels labels;                    // --part, --revision, --lot, --fixture
    std::wstring junit, record;            // full paths, or empty
    std::optional<std::wstring> database;  // an ODBC connection string: a secret, never shown
    bool upload = false;
    bool help = false;                     // --help alone: the usage and a line for each option
};

// Reads the arguments; returns what is wrong with them, or nothing.
std::optional<std::string> parse(int argc, wchar_t** argv, Options& options);

// The station's usage, one line, made from its options.
std::string usageText();
// The usage, then each option and what it does, for --help.
std::string helpText();
