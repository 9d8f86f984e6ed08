// The logger: the station program started again by the station as a child of its own, which
// makes every database call of a run (the RUNNING row, the heartbeats, the records of the spool,
// the end's transaction) so that the station's loop is never inside one. One request at a time:
// it reads a request, makes its call, answers, and reads the next. Only its upload of the spool
// reads the next batch of records on a second thread while it writes one (linedb/Spool.cpp),
// and not where KOVRA5120_ONE_THREAD is 1 (linedb/Threads.h).
//
// For example:
//   return logger::serve(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE));
//
// It ends when the station closes the requests' pipe, or when the station ends its job.
#pragma once

#include <windows.h>

namespace logger {

// The hidden argument that makes the station program its own logger.
inline constexpr wchar_t kLoggerArgument[] = L"--logger";

int serve(HANDLE requests, HANDLE replies);

}  // namespace logger
