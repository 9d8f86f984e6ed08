// How a program of ours that loads the ODBC drivers ends: its output flushed, then the process
// ended at once with its status. The drivers' own libraries have nothing to tidy by then (every
// handle is closed where it goes out of scope), and under Wine the end matters: a process that
// returns from main signs off with the wineserver and only then runs the exit of every host
// library it loaded (dozens behind psqlODBC). The wineserver gives a process it has signed off
// about half a second to be gone, then kills it, and a caller on the host reads SIGKILL instead
// of the status. TerminateProcess on ourselves goes from the sign-off straight to the end.
//
// For example, given int (*run)(int, wchar_t**), int argc, wchar_t** argv:
//   return endProcess(run(argc, argv));    // the last line of wmain
#pragma once

#include <windows.h>

#include <cstdio>

[[noreturn]] inline int endProcess(int status) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(status));
    ExitProcess(UINT(status));  // not reached: TerminateProcess on ourselves does not return
}
