// Reading the loopback test's screens as they come: its texts (LoopbackTexts.h) turned into
// where the test is and the failure it named.
#include "LoopbackScreen.h"

#include <charconv>

#include "GpioPin.h"
#include "LoopbackTexts.h"

namespace {

constexpr std::string_view kTitle = loopback::kTitle, kReading = loopback::kReading, kReads = loopback::kReads,
                           kFailed = loopback::kFailed, kFailedEnd = loopback::kFailedEnd;

// A whole decimal number and nothing else, or nullopt.
std::optional<int> number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

}  // namespace

std::vector<LoopbackScreen::Event> LoopbackScreen::feed(std::string_view text) {
    std::vector<Event> events;
    for (char c : text) {
        m_pending += c;
        if (c != '\n') continue;
        std::string_view bare(m_pending);
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
        // Through a pipe the test's clear writes nothing: its title starts each new screen.
        if (bare.starts_with(kTitle)) m_screen.clear();
        m_screen += m_pending;
        if (const Event event = line(bare); event != Event::None) events.push_back(event);
        m_pending.clear();
    }
    return events;
}

LoopbackScreen::Event LoopbackScreen::line(std::string_view text) {
    if (text.starts_with(kTitle)) {
        const std::optional<int> title = number(text.substr(kTitle.size()));
        if (!title) return Event::None;
        m_cycle = *title;
        m_phase = Phase::None;
        m_goodHighReads = 0;
        return Event::NewCycle;
    }
    if (text == loopback::kSetLow) {
        m_phase = Phase::Low;
    } else if (text == loopback::kSetHigh) {
        m_phase = Phase::High;
        m_goodHighReads = 0;
    } else if (text.starts_with(kReading) && text.size() > kReading.size() + 2 + kReads.size() &&
               text.substr(kReading.size() + 2, kReads.size()) == kReads) {
        const std::optional<int> input = number(text.substr(kReading.size(), 2));
        const std::optional<int> byte = number(text.substr(kReading.size() + 2 + kReads.size()));
        if (!input || !byte) return Event::None;
        m_lastInput = *input;
        m_lastByte = *byte;
        // The test stops at the first input that does not follow, so every input read good in
        // the high phase means the cycle passed.
        if (m_phase == Phase::High && *byte == High && ++m_goodHighReads == int(kPinPairCount)) {
            ++m_cyclesPassed;
            return Event::CyclePassed;
        }
    } else if (text.starts_with(kFailed) && text.ends_with(kFailedEnd) && !m_failure) {
        const std::optional<int> input = number(text.substr(kFailed.size(), text.size() - kFailed.size() - kFailedEnd.size()));
        if (!input) return Event::None;
        // The failing read is the line just before; a test that named no reading of it stored -1.
        m_failure = LoopbackFailure{m_cycle, m_phase, *input, m_lastInput == *input ? m_lastByte : -1};
        return Event::Failed;
    }
    return Event::None;
}
