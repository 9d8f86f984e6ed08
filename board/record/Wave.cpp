// Waveforms of a trace: each pin's levels over time, written as a Value Change Dump or an SVG
// timing diagram.
#include "Wave.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <sstream>

#include "CallTrace.h"
#include "Events.h"
#include "PinLabel.h"

namespace board {
namespace {

// Builds each signal from its values in time; the first value seen is the starting level.
class Recorder {
public:
    // Each signal arrives with one change at time 0 as a placeholder; m_seen, one flag per signal,
    // is sized here, so every signal must be added before the Recorder is made.
    explicit Recorder(std::vector<Signal>& signals) : m_signals(signals), m_seen(signals.size(), false) {}
    // The first value replaces the placeholder, so it counts from time 0; after that only a
    // differing value is appended, so changes alternate. Values 1 at 5 ms, 1 at 9 ms and 0 at 12
    // ms give {0, 1} and {12, 0}.
    void set(std::size_t signal, std::uint64_t time, unsigned value) {
        std::vector<Signal::Change>& changes = m_signals[signal].changes;
        if (!m_seen[signal]) {
            m_seen[signal] = true;
            changes.front().value = value;
        } else if (changes.back().value != value) {
            changes.push_back({time, value});
        }
    }

private:
    std::vector<Signal>& m_signals;
    std::vector<bool> m_seen;
};

}  // namespace

Waveform readTrace(const std::string& text, bool bytes, std::vector<std::string>& skipped) {
    Waveform wave;
    // Every signal starts with a single change {0, 0}, which the Recorder overwrites with its
    // first value.
    const auto add = [&](const std::string& name, int width) {
        wave.signals.push_back(Signal{name, width, {{0, 0}}});
    };
    add("gpio_open", 1);
    for (const GpioPin& pin : kOutputPins) add(pinLabel(GPO, pin.pin), 1);
    for (const GpioPin& pin : kInputPins) add(pinLabel(GPI, pin.pin), 1);
    if (bytes) {
        for (const GpioPin& pin : kInputPins) add(pinLabel(GPI, pin.pin) + "_byte", 8);
    }
    // These offsets follow the order of the adds above: gpio_open, then the outputs, the inputs
    // and the byte signals, each pin table holding kPinPairCount entries.
    constexpr std::size_t kFirstOutput = 1, kFirstInput = 1 + kPinPairCount, kFirstByte = 1 + 2 * kPinPairCount;

    Recorder recorder(wave.signals);
    std::set<unsigned long> open, processes;
    std::istringstream lines(text);
    std::string line;
    bool first = true;
    std::uint64_t last = 0;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // An empty line at the very end of the text ends the loop rather than being reported; an
        // empty line elsewhere goes to the parser and is skipped if it fails.
        if (line.empty() && lines.peek() == EOF) break;
        const auto bad = [&](const std::string& why) {
            skipped.push_back("line " + std::to_string(number) + ": " + why + ": '" + line + "'");
        };
        std::string why;
        const std::optional<TraceLine> traced = parseTraceLine(line, why);
        if (!traced) {
            bad(why);
            continue;
        }
        const std::uint64_t milliseconds = traced->milliseconds;
        const unsigned long process = traced->processId;
        const unsigned group = traced->group, level = traced->level;
        int index = -1;
        // -1 marks a read that stored nothing; it changes no signal below.
        const int value = traced->stored ? int(*traced->stored) : -1;
        if (traced->call == DeviceCall::Write) {
            // A pin above 255 is refused before narrowing, since the cast would wrap: 263 would
            // become 7 and land on another pin.
            index = traced->pin <= 255 ? int(outputIndex(std::uint8_t(traced->pin)).value_or(-1)) : -1;
            if (index < 0) {
                bad("not an output pin");
                continue;
            }
        } else if (traced->call == DeviceCall::Read) {
            index = traced->pin <= 255 ? int(inputIndex(std::uint8_t(traced->pin)).value_or(-1)) : -1;
            if (index < 0) {
                bad("not an input pin");
                continue;
            }
        }

        // The start is the first accepted line's time; skipped lines do not set it.
        if (first) {
            wave.startMilliseconds = milliseconds;
            first = false;
        }
        // Lines of several processes may arrive a millisecond out of order: time never goes back.
        const std::uint64_t time = std::max<std::uint64_t>(last, milliseconds - std::min<std::uint64_t>(milliseconds, wave.startMilliseconds));
        last = time;
        processes.insert(process);
        // The open set holds each process once, so a second Init from the same process changes
        // nothing and one DeInit closes it for that process.
        if (traced->call == DeviceCall::Init) {
            open.insert(process);
        } else if (traced->call == DeviceCall::DeInit) {
            open.erase(process);
        } else if (traced->call == DeviceCall::Write) {
            // The library refuses a write before opening, to another group or of another level.
            if (open.count(process) && group == GPO && level <= High) recorder.set(kFirstOutput + index, time, level);
        } else if (value >= 0) {
            recorder.set(kFirstInput + index, time, value != 0);
            if (bytes) recorder.set(kFirstByte + index, time, unsigned(value));
        }
        // Set on every line and ignored by the Recorder when unchanged. The first accepted line
        // fixes its starting level: if it is an Init, gpio_open is high from time 0.
        recorder.set(0, time, open.empty() ? 0 : 1);
    }
    // Stays 0 when no line was accepted.
    wave.endMilliseconds = last;
    wave.processes.assign(processes.begin(), processes.end());
    return wave;
}

std::string toVcd(const Waveform& wave) {
    std::string out;
    // The header date is the start in UTC; it is left out if gmtime fails.
    const std::time_t seconds = std::time_t(wave.startMilliseconds / 1000);
    const std::tm* utc = std::gmtime(&seconds);
    if (utc) {
        char text[160];
        std::snprintf(text, sizeof text, "$date\n  %04d-%02d-%02d %02d:%02d:%02d.%03u UTC\n$end\n", utc->tm_year + 1900,
                      utc->tm_mon + 1, utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec,
                      unsigned(wave.startMilliseconds % 1000));
        out += text;
    }
    out += "$version\n  kovra wave (KOVRA-5120 GPIO kit)\n$end\n";
    out += "$comment\n  processes";
    for (unsigned long process : wave.processes) {
        out += ' ';
        out += std::to_string(process);
    }
    out += "\n$end\n";
    out += "$comment\n  Each signal starts at the level it is first seen with: the trace does not say what\n"
           "  came before. Outputs: the level last driven. Inputs: what the last read stored, 1 for\n"
           "  any byte but 0. gpio_open: some process has opened GPIO access.\n$end\n";
    out += "$timescale 1 ms $end\n$scope module board $end\n";
    // Letters only: some readers take a '$' in an identifier for a keyword.
    const auto id = [](std::size_t signal) { return std::string(1, char('A' + signal)); };
    for (std::size_t i = 0; i < wave.signals.size(); ++i) {
        out += "$var wire " + std::to_string(wave.signals[i].width) + " " + id(i) + " " + wave.signals[i].name + " $end\n";
    }
    out += "$upscope $end\n$enddefinitions $end\n";

    // A one-bit signal writes the level and id, as "1A"; a wider one writes its bits most
    // significant first, so 5 on an 8-bit signal is "b00000101" then its id.
    const auto value = [&](std::size_t signal, unsigned level) {
        if (wave.signals[signal].width == 1) return std::to_string(level) + id(signal) + "\n";
        std::string bits = "b";
        for (int bit = wave.signals[signal].width - 1; bit >= 0; --bit) bits += (level >> bit) & 1 ? '1' : '0';
        return bits + " " + id(signal) + "\n";
    };
    const auto stamp = [&](std::uint64_t time) {
        out += '#';
        out += std::to_string(time);
        out += '\n';
    };
    out += "#0\n$dumpvars\n";
    // Each signal's first change is its level at time 0.
    for (std::size_t i = 0; i < wave.signals.size(); ++i) out += value(i, wave.signals[i].changes.front().value);
    out += "$end\n";
    // Every later change, merged in time order, one time stamp per distinct time.
    std::vector<std::size_t> next(wave.signals.size(), 1);
    std::uint64_t written = 0;
    for (;;) {
        std::uint64_t earliest = UINT64_MAX;
        for (std::size_t i = 0; i < wave.signals.size(); ++i) {
            if (next[i] < wave.signals[i].changes.size()) earliest = std::min(earliest, wave.signals[i].changes[next[i]].milliseconds);
        }
        if (earliest == UINT64_MAX) break;
        // A stamp is written only for a later time, so a change appended at time 0 falls under the
        // #0 already written, after $dumpvars.
        if (earliest > written) stamp(earliest);
        written = earliest;
        for (std::size_t i = 0; i < wave.signals.size(); ++i) {
            while (next[i] < wave.signals[i].changes.size() && wave.signals[i].changes[next[i]].milliseconds == earliest) {
                out += value(i, wave.signals[i].changes[next[i]++].value);
            }
        }
    }
    // A last stamp marks the end, so a viewer shows the time after the last change.
    if (wave.endMilliseconds > written) stamp(wave.endMilliseconds);
    return out;
}

std::string toSvg(const Waveform& wave) {
    constexpr int kLabel = 110, kPlot = 880, kRow = 34, kHigh = 8, kLow = 26, kTop = 10;
    // At least 1, so x never divides by zero for an empty or one-instant trace.
    const std::uint64_t span = std::max<std::uint64_t>(wave.endMilliseconds, 1);
    // x maps 0 to span onto kPlot units starting at the edge of the label column.
    const auto x = [&](std::uint64_t milliseconds) { return kLabel + double(milliseconds) * kPlot / double(span); };
    const int rows = int(wave.signals.size());
    const int axis = kTop + rows * kRow + 6;
    char text[256];
    std::snprintf(text, sizeof text,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                  "font-family=\"DejaVu Sans Mono, monospace\" font-size=\"12\">\n",
                  kLabel + kPlot + 20, axis + 40, kLabel + kPlot + 20, axis + 40);
    std::string out = text;
    out += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";

    // The time axis in seconds, a tick at each whole step that keeps the labels apart.
    const double seconds = double(span) / 1000.0;
    double step = 0.001;
    // The step is the first candidate giving at most 12 ticks: for 7.3 s, 0.5 gives 14.6 and 1.0
    // gives 7.3, so the step is 1 s; past every candidate, 3600 stays.
    for (const double candidate : {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 20.0, 50.0,
                                   100.0, 200.0, 500.0, 1000.0, 3600.0}) {
        step = candidate;
        if (seconds / candidate <= 12) break;
    }
    out += "<g class=\"axis\" stroke=\"#bbbbbb\">\n";
    // The small tolerance keeps a tick that lands on the end despite floating-point rounding.
    for (int tick = 0; tick * step <= seconds + 1e-9; ++tick) {
        const double position = x(std::uint64_t(tick * step * 1000.0 + 0.5));
        std::snprintf(text, sizeof text,
                      "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\"/><text x=\"%.1f\" y=\"%d\" "
                      "stroke=\"none\" fill=\"#333333\" text-anchor=\"middle\">%g s</text>\n",
                      position, kTop, position, axis, position, axis + 16, tick * step);
        out += text;
    }
    out += "</g>\n";

    for (int row = 0; row < rows; ++row) {
        const Signal& signal = wave.signals[row];
        const int top = kTop + row * kRow;
        std::snprintf(text, sizeof text, "<g class=\"signal\" data-name=\"%s\">\n<text x=\"4\" y=\"%d\">%s</text>\n",
                      signal.name.c_str(), top + 21, signal.name.c_str());
        out += text;
        if (signal.width == 1) {
            // A step line: low at the bottom of the row, high at the top.
            std::string points;
            unsigned level = signal.changes.front().value;
            const auto point = [&](double at, unsigned value) {
                std::snprintf(text, sizeof text, "%.1f,%d ", at, top + (value ? kHigh : kLow));
                points += text;
            };
            point(x(0), level);
            for (std::size_t i = 1; i < signal.changes.size(); ++i) {
                // Two points at each change, at the old level then the new, draw the vertical
                // edge.
                point(x(signal.changes[i].milliseconds), level);
                level = signal.changes[i].value;
                point(x(signal.changes[i].milliseconds), level);
            }
            // The line runs on to the end of the plot.
            point(x(span), level);
            points.pop_back();
            // Row 0, gpio_open, is grey, the output rows blue and the rest green; only one-bit
            // rows reach here.
            out += "<polyline fill=\"none\" stroke=\"" + std::string(row == 0 ? "#555555" : row <= int(kPinPairCount) ? "#1f5fbf" : "#1f8f3f") +
                   "\" stroke-width=\"2\" points=\"" + points + "\"/>\n";
        } else {
            // A bus: one band per value, the byte written inside.
            for (std::size_t i = 0; i < signal.changes.size(); ++i) {
                const double from = x(signal.changes[i].milliseconds);
                // Each band runs to the next change, or to the end of the plot for the last.
                const double to = x(i + 1 < signal.changes.size() ? signal.changes[i + 1].milliseconds : span);
                std::snprintf(text, sizeof text,
                              "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"#eef3ee\" stroke=\"#1f8f3f\"/>"
                              "<text x=\"%.1f\" y=\"%d\">%u</text>\n",
                              from, top + kHigh, std::max(to - from, 0.5), kLow - kHigh, from + 3, top + 21, signal.changes[i].value);
                out += text;
            }
        }
        out += "</g>\n";
    }
    out += "</svg>\n";
    return out;
}

}  // namespace board
