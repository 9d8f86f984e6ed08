// LoopbackScreen: follows the loopback test's output line by line, as it prints it, and says
// where the test is: the cycle, the phase, the cycles passed, and the failure it named.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RunRecord.h"  // Phase, LoopbackFailure

class LoopbackScreen {
public:
    enum class Event { None, NewCycle, CyclePassed, Failed };

    // Takes any piece of the output; returns the events of the whole lines in it, in order.
    std::vector<Event> feed(std::string_view text);

    int cycle() const { return m_cycle; }
    Phase phase() const { return m_phase; }
    int cyclesPassed() const { return m_cyclesPassed; }
    const std::optional<LoopbackFailure>& failure() const { return m_failure; }
    // The test's screen since its last title, as it printed it (CR LF and all).
    const std::string& lastScreen() const { return m_screen; }

private:
    Event line(std::string_view text);

    std::string m_pending;  // a line not ended yet
    std::string m_screen;
    int m_cycle = 0;
    Phase m_phase = Phase::None;
    int m_cyclesPassed = 0;
    int m_goodHighReads = 0;
    int m_lastInput = -1, m_lastByte = 0;
    std::optional<LoopbackFailure> m_failure;
};
