// ChildProcess: a program of ours run as a separate process, with its standard output and error
// collected as they arrive, so a test can wait for a line while the program still runs.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "UniqueHandle.h"

class ChildProcess {
public:
    // `program` is a file name in programFolder(), or a full path.
    explicit ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return bool(m_process); }
    DWORD id() const { return m_id; }
    HANDLE handle() const { return m_process.get(); }

    // True once `text` has appeared on standard output, false if `timeoutMs` passed first.
    bool waitForOutput(std::string_view text, DWORD timeoutMs);
    // The exit status, or STILL_ACTIVE if the process was still running after `timeoutMs`.
    DWORD wait(DWORD timeoutMs);
    // Whether the process has ended and both of its pipes have closed within `timeoutMs`: a
    // pipe stays open while any other process holds its end.
    bool endsWithItsOutput(DWORD timeoutMs);
    // Waits for the end and for the last of its output; a process still running after
    // `timeoutMs` is ended and STILL_ACTIVE returned.
    DWORD finish(DWORD timeoutMs = 30000);
    void terminate();

    // Everything the process has written so far (all of it after finish()).
    std::string output();
    std::string errors();

private:
    struct Stream {
        UniqueKernelHandle pipe;
        std::string text;
        bool closed = false;
        std::thread reader;
    };
    void read(Stream& stream);

    UniqueKernelHandle m_process;
    DWORD m_id = 0;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    Stream m_output;
    Stream m_errors;
};

// The folder of the programs under test, the simulated board and its control program: the one
// KOVRA5120_PROGRAMS names (the PE32 build's, when x86_64 tests run PE32 programs), else testFolder();
// its traced\ folder when the tests run through the tracer.
std::wstring programFolder();
// Whether the tests run through the tracer (KOVRA5120_TRACED is set): the programs then bind the
// tracer, and the tracer the simulated board as the maker's library.
bool throughTracer();
// The folder of the test program itself and of what must match its machine (a DLL it loads).
std::wstring testFolder();
