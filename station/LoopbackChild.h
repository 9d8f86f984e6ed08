// The loopback test running as the station's child, in a job that ends with it everything it
// starts, also when the station is ended itself: the job goes with its last handle, ours.
#pragma once

#include <optional>
#include <string>

#include "UniqueHandle.h"

inline constexpr wchar_t kConsoleProgram[] = L"KOVRA5120_GPIO_Console.exe";

struct LoopbackChild {
    UniqueKernelHandle job, process, output;
};

// Starts the test from `folder` by its full path; returns why it could not start, or nothing.
std::optional<std::string> startLoopback(const std::wstring& folder, LoopbackChild& child);
// Why a test that ended by itself ended, from its exit status.
std::string endedReason(HANDLE process);
