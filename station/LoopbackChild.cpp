// The loopback test as a child: suspended until it is in its job, its output into a pipe.
#include "LoopbackChild.h"

#include <windows.h>

#include <cstdio>

#include "JobChild.h"
#include "RunRecord.h"

// The station keeps the read end, made non-inheritable. The write end goes to the test as both
// stdout and stderr, and childEnd closes it on return, so only the test holds it afterwards. The
// test is started by its full path with folder as its working directory. When startInJob fails,
// child.output still holds the read end.
std::optional<std::string> startLoopback(const std::wstring& folder, LoopbackChild& child) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 65536)) {
        return "no pipe for the loopback test (error " + std::to_string(GetLastError()) + ")";
    }
    child.output.reset(read);
    UniqueKernelHandle childEnd(write);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);

    const std::wstring path = folder + kConsoleProgram;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = childEnd.get();
    startup.hStdError = childEnd.get();
    // A console of its own (none shown), so Ctrl+C on ours reaches us alone and we end it.
    std::string error;
    std::optional<JobChild> started = startInJob(path, L"\"" + path + L"\"", startup, CREATE_NO_WINDOW, folder.c_str(),
                                                 "the loopback test", ": " + utf8(path), error);
    if (!started) return error;
    child.job = std::move(started->job);
    child.process = std::move(started->process);
    return std::nullopt;
}

// The exit status picks one of three messages. Statuses from 0x10000000 up are printed in hex, and
// lower ones in decimal, so 3 gives "status 3". snprintf cuts any text longer than 160 bytes.
std::string endedReason(HANDLE process) {
    DWORD status = 0;
    GetExitCodeProcess(process, &status);
    char text[160];
    if (status == 0xC0000135) {
        std::snprintf(text, sizeof text, "the loopback test did not start: status 0x%08lX, a library it needs "
                      "(KOVRA5120_GPIO_SDK.dll beside it) was not found", status);
    } else if (status >= 0x10000000) {
        std::snprintf(text, sizeof text, "the loopback test ended by itself with status 0x%08lX, naming no failing input", status);
    } else {
        std::snprintf(text, sizeof text, "the loopback test ended by itself with status %lu, naming no failing input", status);
    }
    return text;
}

