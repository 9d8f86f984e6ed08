// Starting a child in a kill-on-close job: the one way the station starts a process.
#include "JobChild.h"

std::optional<JobChild> startInJob(const std::wstring& program, std::wstring commandLine, const STARTUPINFOW& startup,
                                   DWORD flags, const wchar_t* folder, std::string_view what, std::string_view startDetail,
                                   std::string& error) {
    // GetLastError is read when failed is called, so failed must come right after the failing
    // call; below, it comes before TerminateProcess for that reason.
    const auto failed = [&](std::string text) {
        error = std::move(text) + " (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    };
    JobChild child;
    child.job.reset(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Once the job's last handle closes, when the JobChild's job handle goes, every process in the
    // job is ended.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!child.job || !SetInformationJobObject(child.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return failed("no job object for " + std::string(what));
    }
    STARTUPINFOW start = startup;
    PROCESS_INFORMATION info{};
    // CREATE_SUSPENDED keeps the child from running anything before it is in the job. commandLine
    // is a copy because CreateProcessW may write into its buffer.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags | CREATE_SUSPENDED, nullptr, folder,
                        &start, &info)) {
        return failed(std::string(what) + " could not start" + std::string(startDetail));
    }
    child.process.reset(info.hProcess);
    // Owned only to resume the child; the handle closes when the function returns.
    UniqueKernelHandle thread(info.hThread);
    if (!AssignProcessToJobObject(child.job.get(), info.hProcess)) {
        std::optional<JobChild> none = failed(std::string(what) + " could not be put in a job");
        // The suspended child is ended, so a failure leaves nothing running.
        TerminateProcess(info.hProcess, 1);
        return none;
    }
    ResumeThread(thread.get());
    return child;
}
