// Runs of known outcomes in a line database, written through the station's own run store, for
// the line report's tests, its page check, its screenshot and CI.
#pragma once

#include <optional>
#include <string>

#include "RunRecord.h"

// The runs the report tests count by hand (line_test.cpp): boards that fail and then pass, an
// ERROR and an ABORTED run, runs on both edges of a period, one RUNNING board that reports and
// one whose station went away (its heartbeat five minutes old).
std::optional<std::string> fillCountedRuns(const std::wstring& connection);

// A busier week of a line, for the page and its screenshot: tens of boards over seven days
// ending yesterday (UTC), failures on every input, boards on burn-in now.
std::optional<std::string> fillWeek(const std::wstring& connection);

// A run as a station records it: the board, its start (ISO 8601, UTC), outcome and cycles; for
// a FAIL, the input's pin, phase, cycle and byte.
RunRecord sampleRun(const std::wstring& boardId, const std::string& start, Outcome outcome, int cycles,
                    std::optional<LoopbackFailure> failure = std::nullopt);
