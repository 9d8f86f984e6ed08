// The loopback test as a child: suspended until it is in its job, its output into a pipe.
#include "LoopbackChild.h"

#include <windows.h>

#include <cstdio>

#include "RunRecord.h"

std::optional<std::string> startLoopback(const std::wstring& folder, LoopbackChild& child) {
    const auto failed = [](const char* what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; };
    child.job.reset(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!child.job || !SetInformationJobObject(child.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return failed("no job object for the loopback test");
    }
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &inheritable, 65536)) return failed("no pipe for the loopback test");
    child.output.reset(read);
    UniqueKernelHandle childEnd(write);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);

    const std::wstring path = folder + kConsoleProgram;
    std::wstring commandLine = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = childEnd.get();
    startup.hStdError = childEnd.get();
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so nothing it starts can escape; a console of its own
    // (none shown), so Ctrl+C on ours reaches us alone and we end it.
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                        nullptr, folder.c_str(), &startup, &info)) {
        return "the loopback test could not start: " + utf8(path) + " (error " + std::to_string(GetLastError()) + ")";
    }
    child.process.reset(info.hProcess);
    UniqueKernelHandle thread(info.hThread);
    if (!AssignProcessToJobObject(child.job.get(), info.hProcess)) {
        TerminateProcess(info.hProcess, 1);
        return failed("the loopback test could not be put in a job");
    }
    ResumeThread(thread.get());
    return std::nullopt;
}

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

