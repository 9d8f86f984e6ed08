// kovra watch: the events of a board as they happen, read from a ring of events: the simulated
// board's (in its board file) or the tracer's (in its monitor file).
#pragma once

#include <string>

#include "Events.h"

namespace board {

// What an event says, pins by their labels and levels as words: "GPO_07 high"; a call through
// the tracer adds what it returned and how long it took: "GPO_07 high = 0 in 35 us".
std::string describeEvent(const BoardEvent& event);
// One line of the watch, without its line end: time, process, program, what happened.
std::string watchLine(const BoardEvent& event);

// The simulated board's ring as it is now (empty while there is no good board file).
using BoardRing = EventRing (*)();

// kovra watch [--tracer] [--calls] [--count N] [--timeout SECONDS]; the exit status of kovra.
int watch(int argc, char** argv, BoardRing boardRing);

}  // namespace board
