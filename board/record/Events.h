// The board's record of calls, live: a ring of the last events that every process using a board
// (the simulated board's file, or the tracer's monitor file) appends to, and `kovra watch` reads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "GpioPin.h"

namespace board {

enum class EventKind : std::uint8_t { Open = 1, Close, Write, Read, Fault, Reset, Absent, Present };
constexpr std::uint8_t kEventChanged = 1;  // a watcher shows it without --calls
constexpr std::uint8_t kEventNoStore = 2;  // a read that stored nothing
constexpr std::uint8_t kEventTimed = 4;    // a call through the tracer: result and duration are known

// Only 8- and 32-bit fields, so the i386 and x86_64 builds lay the files out alike.
struct BoardEvent {
    std::uint32_t sequence = 0;               // its place among all events of the ring
    std::uint32_t timeLow = 0, timeHigh = 0;  // milliseconds since 1970 (UTC), low word first
    std::uint32_t processId = 0;
    EventKind kind = EventKind::Open;
    std::uint8_t pin = 0;                     // the pin of a write, read or fault
    std::uint8_t value = 0;                   // the level written, the byte a read stored
    std::uint8_t flags = 0;
    std::int32_t result = 0;                  // what the call returned (kEventTimed)
    std::uint32_t microseconds = 0;           // how long the call took (kEventTimed)
    char program[28] = {};                    // the program's file name, cut to fit
    char detail[48] = {};                     // a fault's description
};

constexpr std::size_t kEventRingSize = 64;
// The sequence of a slot that a writer is filling; a watcher waits for it.
constexpr std::uint32_t kEventUncommitted = 0xFFFFFFFFu;

// The last kEventRingSize events; a watcher follows `next`. The simulated board appends under
// its file's lock; the tracer's monitor holds a ring of its own without one (Monitor.h).
struct EventRing {
    std::uint32_t next = 0;  // the sequence of the next event
    std::array<std::uint8_t, kPinPairCount> lastRead{};       // per input: the byte its last read stored
    std::array<std::uint8_t, kPinPairCount> lastReadState{};  // 0 never read, 1 stored lastRead, 2 stored nothing
    std::array<BoardEvent, kEventRingSize> events{};
};

// An event of this process at `milliseconds` (since 1970), not yet in any ring.
BoardEvent makeEvent(std::uint64_t milliseconds, EventKind kind, std::uint8_t pin = 0, std::uint8_t value = 0,
                     std::uint8_t flags = kEventChanged);
// Appends an event of this process at `milliseconds` (since 1970), and returns it.
BoardEvent& record(EventRing& ring, std::uint64_t milliseconds, EventKind kind, std::uint8_t pin = 0,
                   std::uint8_t value = 0, std::uint8_t flags = kEventChanged);
// Appends a read of input `index`, marked changed when it stored other than the last one did.
BoardEvent& recordRead(EventRing& ring, std::uint64_t milliseconds, std::size_t index,
                       std::optional<std::uint8_t> stored);

// Whether a watcher shows the event: every call with --calls; else a change, or a call whose
// result was not 0.
bool shown(const BoardEvent& event, bool calls);

}  // namespace board
