// TestBoard: a simulated board of the test's own, in a fresh folder, with a trace of every call
// into the device library. The test process and every program it starts use it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

// One line of the trace: when, from which process, the call ("JETAGPI 0 12 -> 1"), and what it
// returned, how long it took and which program made it.
struct TraceCall {
    std::uint64_t milliseconds = 0;
    unsigned long processId = 0;
    std::string call;
    std::optional<int> result;
    std::uint32_t microseconds = 0;
    std::string program;
};

class TestBoard : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs the board's control program with these arguments; ASSERTs it succeeds.
    void simboard(const std::vector<std::wstring>& arguments);
    // The simulated board's trace.
    std::vector<TraceCall> trace() const;
    // Only the calls, without time and process.
    std::vector<std::string> calls() const;

    std::wstring m_folder;
    std::wstring m_boardFile;
    std::wstring m_traceFile;
    std::wstring m_tracerTraceFile;  // the tracer's trace, when the programs bind it

private:
    void expectTracerSawEveryCall() const;
};

// A trace file's lines, each of which must read as one.
std::vector<TraceCall> readTrace(const std::wstring& path);

std::string narrow(const std::wstring& text);
std::string readFile(const std::wstring& path);
// The lines of a program's output, without their ends (CR LF or LF).
std::vector<std::string> linesOf(const std::string& text);
