// The burn-in: the loopback test as a child, its screens followed until the cycles or minutes
// run out, a failure is named, the test stops, or Ctrl+C; then the verdict and the record. The
// line's log is only told what happens (LineLog): nothing in the loop waits on the database.
#pragma once

#include <string>

#include "Arguments.h"
#include "Display.h"
#include "LineLog.h"
#include "RunRecord.h"

enum ExitStatus : int { kPass = 0, kFail = 1, kError = 2, kAborted = 3 };

struct Run {
    RunRecord record;
    int status = kError;
};

// Runs the test beside the station, in `folder`, and shows the run on `display`.
Run burnIn(const Options& options, const std::wstring& folder, LineLog& log, Display& display);
