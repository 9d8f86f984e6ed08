// The event ring's writers: an event of this process, appended where the ring says, and which
// of them a watcher shows.
#include "Events.h"

#include <windows.h>

#include <cstdio>

#include "ThisProgram.h"

namespace board {
BoardEvent& record(EventRing& ring, std::uint64_t milliseconds, EventKind kind, std::uint8_t pin, std::uint8_t value,
                   std::uint8_t flags) {
    // The slot is next modulo kEventRingSize, so event 70 overwrites event 6. The sequence is set
    // once the slot is filled, then next advances.
    BoardEvent& event = ring.events[ring.next % kEventRingSize];
    event = makeEvent(milliseconds, kind, pin, value, flags);
    event.sequence = ring.next++;
    return event;
}

BoardEvent makeEvent(std::uint64_t milliseconds, EventKind kind, std::uint8_t pin, std::uint8_t value,
                     std::uint8_t flags) {
    BoardEvent event;
    event.timeLow = std::uint32_t(milliseconds);
    event.timeHigh = std::uint32_t(milliseconds >> 32);
    event.processId = GetCurrentProcessId();
    event.kind = kind;
    event.pin = pin;
    event.value = value;
    event.flags = flags;
    // snprintf cuts the name to fit the field and always ends it with a null.
    std::snprintf(event.program, sizeof event.program, "%s", programName().c_str());
    return event;
}

BoardEvent& recordRead(EventRing& ring, std::uint64_t milliseconds, std::size_t index,
                       std::optional<std::uint8_t> stored) {
    // An input never read holds state 0, so the first read of each input is always marked changed.
    const std::uint8_t state = stored ? 1 : 2;
    // Two reads in a row that stored nothing match. Two that stored bytes match only if the bytes
    // are equal.
    const bool changed = ring.lastReadState[index] != state || (stored && ring.lastRead[index] != *stored);
    ring.lastReadState[index] = state;
    ring.lastRead[index] = stored.value_or(0);
    return record(ring, milliseconds, EventKind::Read, kInputPins[index].pin, stored.value_or(0),
                  std::uint8_t((changed ? kEventChanged : 0) | (stored ? 0 : kEventNoStore)));
}

bool shown(const BoardEvent& event, bool calls) {
    // A timed call that returned 0 with no change flag is hidden unless calls is set. The result
    // of an untimed event is never looked at.
    return calls || (event.flags & kEventChanged) || ((event.flags & kEventTimed) && event.result != 0);
}

}  // namespace board
