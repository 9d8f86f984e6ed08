// What a run found, and the two files a station's software reads: the record (JSON) and the
// JUnit report. Both are written beside their place and renamed over it, so a reader finds
// the whole file or none.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "LoopbackScreen.h"

enum class Outcome { Pass, Fail, Error, Aborted };

struct RunRecord {
    std::wstring boardId;
    std::wstring station;
    SYSTEMTIME start{}, end{};  // UTC
    double seconds = 0;         // how long the run took
    Outcome outcome = Outcome::Error;
    int cyclesPassed = 0;
    std::optional<LoopbackFailure> failure;
    std::string reason;      // for Error and Aborted
    std::string verdict;     // the line the console showed, without "PASS: " and the like
    std::string lastScreen;  // as the test printed it
};

const char* outcomeName(Outcome outcome);
const char* phaseName(Phase phase);
std::string utf8(const std::wstring& text);

std::string recordJson(const RunRecord& run);
std::string junitXml(const RunRecord& run);

// Writes `text` to `path` whole: a file beside it, flushed, then renamed over it. On failure
// returns the reason and leaves `path` as it was.
std::optional<std::string> writeWhole(const std::wstring& path, const std::string& text);
