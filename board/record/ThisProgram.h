// The program a record's event or trace line names: the file name of the process's own
// executable, as a watcher tells the programs on one board apart.
#pragma once

#include <string>

namespace board {

// This program's file name: "KOVRA5120_GPIO_Console.exe".
const std::string& programName();

}  // namespace board
