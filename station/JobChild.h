// A child process in a job of its own that is set to kill it, and whatever it starts, when the
// job's last handle closes: the station holds that handle, so nothing it started outlives it,
// however the station itself ends. The loopback test and the logger both start this way.
//
// For example, given const std::wstring& path:
//   STARTUPINFOW startup{};
//   startup.cb = sizeof startup;            // and the child's standard handles, if any
//   std::string why;
//   std::optional<JobChild> child = startInJob(path, L"\"" + path + L"\"", startup, CREATE_NO_WINDOW,
//                                              nullptr, "the loopback test", "", why);
//   if (!child) std::puts(why.c_str());     // "the loopback test could not start (error 2)"
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "UniqueHandle.h"

struct JobChild {
    UniqueKernelHandle job, process;
};

// Starts `program` with `commandLine` suspended (with `flags` besides, in `folder` or ours when
// null, inheriting handles), puts it in its job, then lets it run, so that nothing it starts can
// leave the job first. On failure, nothing is left running and `error` says which step failed,
// naming the child by `what` and its start by `what` + " could not start" + `startDetail`, each
// with Windows's error number.
std::optional<JobChild> startInJob(const std::wstring& program, std::wstring commandLine, const STARTUPINFOW& startup,
                                   DWORD flags, const wchar_t* folder, std::string_view what, std::string_view startDetail,
                                   std::string& error);
