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

// What kovra watch is asked for: the tracer's calls in place of the board's events, every call
// (changed or not), and an end after so many events or seconds (0: none).
struct WatchOptions {
    bool tracer = false, calls = false;
    unsigned long count = 0, seconds = 0;
};

// Watches until Ctrl+C or the options' end; the exit status of kovra.
int watch(const WatchOptions& options, BoardRing boardRing);

}  // namespace board
