// kovra watch: following a ring of events and printing each one as it comes.
#include "Watch.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "Clock.h"
#include "Monitor.h"
#include "PinLabel.h"

namespace board {
namespace {

const char* level(std::uint8_t value) { return value ? "high" : "low"; }

std::string describeChange(const BoardEvent& event) {
    const char* unchanged = event.flags & kEventChanged ? "" : " (unchanged)";
    switch (event.kind) {
        case EventKind::Open: return "opens GPIO access";
        case EventKind::Close: return "closes GPIO access";
        case EventKind::Write: return pinLabel(GPO, event.pin) + " " + level(event.value) + unchanged;
        case EventKind::Read: {
            std::string text = pinLabel(GPI, event.pin);
            if (event.flags & kEventNoStore) {
                text += " stores nothing";
            } else if (event.value > 1) {
                text += " stores " + std::to_string(event.value);
            } else {
                text += std::string(" ") + level(event.value);
            }
            return text + unchanged;
        }
        case EventKind::Fault: {
            const std::string_view detail(event.detail, strnlen(event.detail, sizeof event.detail));
            return pinLabel(GPI, event.pin) + " fault: " + std::string(detail);
        }
        case EventKind::Reset: return "board reset";
        case EventKind::Absent: return "board absent";
        case EventKind::Present: return "board present";
    }
    return "unknown event";
}

}  // namespace

std::string describeEvent(const BoardEvent& event) {
    std::string text = describeChange(event);
    if (event.flags & kEventTimed) {
        char outcome[48];
        std::snprintf(outcome, sizeof outcome, " = %ld in %lu us", static_cast<long>(event.result),
                      static_cast<unsigned long>(event.microseconds));
        text += outcome;
    }
    return text;
}

std::string watchLine(const BoardEvent& event) {
    const std::string_view program(event.program, strnlen(event.program, sizeof event.program));
    char head[64];
    std::snprintf(head, sizeof head, "%s %5lu %-26.*s  ",
                  localTime((std::uint64_t{event.timeHigh} << 32) | event.timeLow).c_str(),
                  static_cast<unsigned long>(event.processId), int(program.size()), program.data());
    return head + describeEvent(event);
}

namespace {

std::atomic<bool> interrupted{false};

BOOL WINAPI onControl(DWORD) {
    interrupted = true;
    return TRUE;
}

// The tracer's ring as it is now: a monitor that is missing or not one yet has no events. The
// mapping is kept from the first poll that finds the monitor on.
EventRing monitorEvents() {
    static const std::wstring path = monitorPath(tracePath());
    static std::optional<MonitorFile> monitor;
    if (!monitor || !monitor->state()) monitor.emplace(path, MonitorFile::Access::Read);
    return monitor->state() ? snapshot(*monitor->state()) : EventRing{};
}

void print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);  // live through a pipe too
}

}  // namespace

int watch(const WatchOptions& options, BoardRing boardRing) {
    const auto [tracer, calls, count, seconds] = options;
    SetConsoleCtrlHandler(&onControl, TRUE);

    const BoardRing currentEvents = tracer ? &monitorEvents : boardRing;
    const ULONGLONG end = seconds ? GetTickCount64() + seconds * 1000ull : 0;
    std::uint32_t seen = currentEvents().next;  // from now on
    // Said once it looks, so that whoever started it knows from when it shows what happens
    // (a program started just before an event may look only after it).
    std::fprintf(stderr, "kovra: watching %s from now on\n", tracer ? "the tracer's calls" : "the board");
    unsigned long printed = 0;
    int waited = 0;  // polls spent on one uncommitted slot
    while (!interrupted && (!end || GetTickCount64() < end) && (!count || printed < count)) {
        const EventRing events = currentEvents();
        if (events.next < seen) seen = 0;  // a new board file: its events from the start
        const std::uint32_t oldest = events.next > kEventRingSize ? events.next - std::uint32_t(kEventRingSize) : 0;
        if (seen < oldest) {
            char line[96];
            std::snprintf(line, sizeof line, "%s  missed %lu events: the board keeps its last %u",
                          localTime(unixMilliseconds()).c_str(), static_cast<unsigned long>(oldest - seen), unsigned(kEventRingSize));
            print(line);
            seen = oldest;
        }
        for (; seen < events.next && (!count || printed < count); ++seen) {
            const BoardEvent& event = events.events[seen % kEventRingSize];
            // A slot a writer is still filling: look again at the next poll, for a second at
            // most (a writer ended in the middle of its call never finishes it).
            if ((event.sequence == kEventUncommitted || event.sequence < seen) && ++waited < 100) break;
            waited = 0;
            if (event.sequence != seen || !shown(event, calls)) continue;
            print(watchLine(event));
            ++printed;
        }
        Sleep(10);
    }
    return 0;
}

}  // namespace board
