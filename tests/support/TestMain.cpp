// Every test program's main: it runs the tests, then ends the one way that keeps its exit status
// under 32-bit Wine, once each of its threads has begun.
//
// How it ends: through endProcess (ProcessEnd.h), once the results are out. Returning from main,
// a test that had opened PostgreSQL through ODBC and printed PASSED was sometimes "Subprocess
// killed" by ctest under load: the wineserver kills a process it has signed off that is not
// gone half a second later, and the exit of the host libraries behind psqlODBC ran in between.
// A host library whose destructor takes a second shows it every time (exit_check).
//
// Which threads have begun. GoogleTest on Windows starts a thread to watch each thread that
// keeps a per-thread value of its own (the stack of SCOPED_TRACE, say), so a test that ended soon
// after its first SCOPED_TRACE ended its process while that thread was still starting, and
// 32-bit Wine 8 then died with SIGSEGV: a core showed the main thread in NtTerminateProcess and
// the new thread in its signal handling, before its TEB was set. A thread has begun once it has
// run the thread-attach notifications, which a TLS callback sees; after the last test, a global
// environment waits for every thread of the process to have done so, or to have ended.
#include <windows.h>

#include <tlhelp32.h>

#include <atomic>
#include <cstddef>

#include <gtest/gtest.h>

#include "ProcessEnd.h"
#include "UniqueHandle.h"

namespace {

// The ids of the threads that have begun. A TLS callback runs under the loader's lock, so it
// only appends to a fixed table; a test program starts a few dozen threads at most.
constexpr std::size_t kMostThreads = 4096;
std::atomic<DWORD> g_begun[kMostThreads];
std::atomic<std::size_t> g_begunCount{0};

void NTAPI onThread(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH) return;
    const std::size_t slot = g_begunCount.fetch_add(1);
    if (slot < kMostThreads) g_begun[slot] = GetCurrentThreadId();
}

bool begun(DWORD thread) {
    const std::size_t count = std::min(g_begunCount.load(), kMostThreads);
    for (std::size_t i = 0; i < count; ++i) {
        if (g_begun[i] == thread) return true;
    }
    return false;
}

class EveryThreadBegun : public ::testing::Environment {
public:
    void TearDown() override {
        UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
            if (entry.th32OwnerProcessID != GetCurrentProcessId() || entry.th32ThreadID == GetCurrentThreadId()) continue;
            UniqueKernelHandle thread(OpenThread(SYNCHRONIZE, FALSE, entry.th32ThreadID));
            const ULONGLONG end = GetTickCount64() + 30000;
            while (thread && !begun(entry.th32ThreadID) && WaitForSingleObject(thread.get(), 1) == WAIT_TIMEOUT) {
                if (GetTickCount64() > end) {
                    ADD_FAILURE() << "thread " << entry.th32ThreadID << " had not begun 30 s after the last test";
                    break;
                }
            }
        }
    }
};

[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new EveryThreadBegun);

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return endProcess(RUN_ALL_TESTS());
}

// The image's TLS directory calls every callback between .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK kovraThreadStarts = onThread;
