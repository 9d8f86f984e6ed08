// Waveforms of a run: a trace (the simulated board's or the tracer's) turned into what each pin
// did over time, written as a Value Change Dump (for GTKWave, sigrok, PulseView) or as an SVG timing diagram.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

// One signal: its name, its width (1, or 8 for an input's byte) and its changes in time order.
struct Signal {
    std::string name;
    int width = 1;
    struct Change {
        std::uint64_t milliseconds;  // since the trace's first line
        unsigned value;
    };
    std::vector<Change> changes;  // the first is the level the signal starts with, at time 0
};

struct Waveform {
    std::uint64_t startMilliseconds = 0;  // the first line's time, since 1970
    std::uint64_t endMilliseconds = 0;    // the last line's, since the first
    std::vector<unsigned long> processes;
    std::vector<Signal> signals;          // gpio_open, the outputs, the inputs, then the bytes
};

// Reads a trace. Each line it cannot read goes to `skipped` as "line N: why" and is left out.
// `bytes` adds one 8-bit signal per input: the byte each read stored.
Waveform readTrace(const std::string& text, bool bytes, std::vector<std::string>& skipped);

std::string toVcd(const Waveform& wave);
std::string toSvg(const Waveform& wave);

}  // namespace board
