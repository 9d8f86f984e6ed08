// simboard watch: the board's events as they happen, read from the ring in its board file.
#pragma once

#include <string>

#include "Board.h"

namespace simboard {

// What an event says, pins by their labels and levels as words: "GPO_07 high".
std::string describeEvent(const BoardEvent& event);
// One line of the watch, without its line end: time, process, program, what happened.
std::string watchLine(const BoardEvent& event);

}  // namespace simboard

// simboard watch [--calls] [--count N] [--timeout SECONDS]; the exit status of simboard.
int watch(int argc, char** argv);
