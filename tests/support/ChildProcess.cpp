// A program run as a test's child process, its output and error collected on reader threads.
#include "ChildProcess.h"

// Takes the running module's own path and keeps everything up to and including its last slash or
// backslash, so the result ends with a separator: C:\t\tests.exe gives C:\t\.
std::wstring testFolder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring programFolder() {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"KOVRA5120_PROGRAMS", folder, MAX_PATH);
    // A length of zero means the variable is unset or empty, and a length of MAX_PATH or more is
    // the size a too-small buffer would need, so both cases fall back to testFolder().
    std::wstring result = length == 0 || length >= MAX_PATH ? testFolder() : std::wstring(folder, length);
    if (result.back() != L'\\' && result.back() != L'/') result += L'\\';
    return throughTracer() ? result + L"traced\\" : result;
}

// With a null buffer of size zero the call returns the size the value needs, so a set variable
// counts as set whatever it holds.
bool throughTracer() { return GetEnvironmentVariableW(L"KOVRA5120_TRACED", nullptr, 0) > 0; }

namespace {

// Quotes one argument the way the C run time's command-line parser reads it back.
std::wstring quoted(const std::wstring& argument) {
    // An argument with no space, tab or quote goes as it is, but an empty one is still quoted so
    // that it survives as "" instead of vanishing.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    // Backslashes are counted and held back. Before a quote they are doubled and one more escapes
    // the quote, and before any other character they stay as they are. At the end they are doubled
    // so that they cannot escape the closing quote: a\"b becomes "a\\\"b".
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

}  // namespace

ChildProcess::ChildProcess(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    // Any slash, backslash or colon makes the program a path of its own, and only a bare name is
    // looked up in programFolder().
    const bool fullPath = program.find_first_of(L"\\/:") != std::wstring::npos;
    const std::wstring path = fullPath ? program : programFolder() + program;
    std::wstring commandLine = quoted(path);
    for (const std::wstring& argument : arguments) commandLine += L" " + quoted(argument);

    // Both pipes are made inheritable for the child's sake, and the read ends then lose
    // inheritance so that only the write ends reach the child.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE outputRead = nullptr, outputWrite = nullptr, errorRead = nullptr, errorWrite = nullptr;
    CreatePipe(&outputRead, &outputWrite, &inheritable, 0);
    CreatePipe(&errorRead, &errorWrite, &inheritable, 0);
    m_output.pipe.reset(outputRead);
    m_errors.pipe.reset(errorRead);
    UniqueKernelHandle childOutput(outputWrite), childErrors(errorWrite);
    SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errorRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = childOutput.get();
    startup.hStdError = childErrors.get();
    PROCESS_INFORMATION info{};
    // Inheriting handles (TRUE) is what hands the write ends to the child. If creation fails,
    // m_process stays empty, so started() is false and wait() returns DWORD(-1).
    if (CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &info)) {
        m_process.reset(info.hProcess);
        CloseHandle(info.hThread);
        m_id = info.dwProcessId;
    }
    // Our copies of the write ends go now, so the readers see the end when the child goes.
    childOutput.reset();
    childErrors.reset();
    // The readers start even when no process started: the write ends are already closed, so each
    // read ends at once and marks its stream closed.
    m_output.reader = std::thread([this] { read(m_output); });
    m_errors.reader = std::thread([this] { read(m_errors); });
}

// A zero timeout ends a still-running child at once, so the joins can finish and the threads never
// outlive the members they write.
ChildProcess::~ChildProcess() { finish(0); }

DWORD ChildProcess::finish(DWORD timeoutMs) {
    const DWORD status = wait(timeoutMs);
    // The child must end before the joins, since each reader blocks in ReadFile until every holder
    // of the write end has closed it.
    if (status == STILL_ACTIVE) terminate();
    for (Stream* stream : {&m_output, &m_errors}) {
        if (stream->reader.joinable()) stream->reader.join();
    }
    return status;
}

void ChildProcess::read(Stream& stream) {
    char buffer[4096];
    DWORD size = 0;
    // The loop ends when ReadFile fails, as it does once all write ends are gone, or when a read
    // returns zero bytes. The lock is held for the append only, never during the read.
    while (ReadFile(stream.pipe.get(), buffer, sizeof buffer, &size, nullptr) && size > 0) {
        std::lock_guard lock(m_mutex);
        stream.text.append(buffer, size);
        m_arrived.notify_all();
    }
    // closed is set under the same mutex and notified, so a waiter in endsWithItsOutput sees both
    // flags consistently.
    std::lock_guard lock(m_mutex);
    stream.closed = true;
    m_arrived.notify_all();
}

bool ChildProcess::endsWithItsOutput(DWORD timeoutMs) {
    // The deadline is fixed before the process wait, so the whole call keeps within timeoutMs:
    // with 1000 ms and a process that ends after 700, the pipes get the remaining 300.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    if (wait(timeoutMs) == STILL_ACTIVE) return false;
    const ULONGLONG now = GetTickCount64();
    std::unique_lock lock(m_mutex);
    // The end > now check keeps the unsigned subtraction from wrapping when the process wait used
    // up all the time.
    return m_arrived.wait_for(lock, std::chrono::milliseconds(end > now ? end - now : 0),
                              [&] { return m_output.closed && m_errors.closed; });
}

bool ChildProcess::waitForOutput(std::string_view text, DWORD timeoutMs) {
    std::unique_lock lock(m_mutex);
    // The predicate is checked before sleeping and searches all the output so far on each wake, so
    // text that is already there or that is split across two reads is still found. Only standard
    // output is searched.
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_output.text.find(text) != std::string::npos; });
}

DWORD ChildProcess::wait(DWORD timeoutMs) {
    if (!m_process) return DWORD(-1);
    // A timeout and a failed wait both report STILL_ACTIVE.
    if (WaitForSingleObject(m_process.get(), timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD status = 0;
    GetExitCodeProcess(m_process.get(), &status);
    return status;
}

void ChildProcess::terminate() {
    if (!m_process) return;
    // TerminateProcess returns before the process has ended, so the code waits up to 10 s for the
    // end. The exit code is 255.
    TerminateProcess(m_process.get(), 255);
    WaitForSingleObject(m_process.get(), 10000);
}

std::string ChildProcess::output() {
    // A copy is made under the lock, so a caller gets a snapshot that the reader may go on
    // extending.
    std::lock_guard lock(m_mutex);
    return m_output.text;
}

std::string ChildProcess::errors() {
    std::lock_guard lock(m_mutex);
    return m_errors.text;
}
