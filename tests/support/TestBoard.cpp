// A simulated board of the test's own in a fresh folder, and the trace of its calls read back.
#include "TestBoard.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "CallTrace.h"

namespace {

// Removes only the plain files directly inside, clearing their attributes first so read-only files
// go too. Subfolders are skipped, and RemoveDirectoryW removes the folder only if it is then
// empty.
void deleteFolder(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                const std::wstring file = folder + L"\\" + found.cFileName;
                SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(file.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

// Each character below 0x80 is kept and any other becomes '?', so L"é1" gives "?1".
std::string narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) result += c < 0x80 ? char(c) : '?';
    return result;
}

// Shares reading and writing, so a file another process still holds open can be read. A missing
// file gives an empty string. Reading stops when a 4096-byte read returns nothing.
std::string readFile(const std::wstring& path) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string text;
    char buffer[4096];
    DWORD size = 0;
    while (file && ReadFile(file.get(), buffer, sizeof buffer, &size, nullptr) && size > 0) {
        text.append(buffer, size);
    }
    return text;
}

// Splits on LF and drops one trailing CR, so "a\r\nb" gives {"a", "b"}. A last line without LF is
// kept; an empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The static counter keeps rising across all tests in this process. The loop stops when creation
// succeeds, fails for another reason, or the counter reaches 10000. The ASSERT checks only that
// the folder exists.
void TestBoard::SetUp() {
    // Wine reuses process ids at once, so a name can be taken already: take the next free one.
    static unsigned counter = 0;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"kovra-test-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    do {
        m_folder = base + std::to_wstring(++counter);
    } while (!CreateDirectoryW(m_folder.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS && counter < 10000);
    ASSERT_NE(GetFileAttributesW(m_folder.c_str()), INVALID_FILE_ATTRIBUTES) << "no test folder";
    m_boardFile = m_folder + L"\\board.dat";
    m_traceFile = m_folder + L"\\trace.txt";
    m_tracerTraceFile = m_folder + L"\\tracer-trace.txt";
    // Set in this process's environment, where the programs the test starts afterwards find them.
    SetEnvironmentVariableW(L"KOVRA5120_SIM_BOARD", m_boardFile.c_str());
    SetEnvironmentVariableW(L"KOVRA5120_SIM_TRACE", m_traceFile.c_str());
    SetEnvironmentVariableW(L"KOVRA5120_TRACE", m_tracerTraceFile.c_str());
}

// The tracer check runs while both trace files still exist. The variables are cleared so a later
// test inherits none, and the folder goes last.
void TestBoard::TearDown() {
    if (throughTracer()) expectTracerSawEveryCall();
    SetEnvironmentVariableW(L"KOVRA5120_SIM_BOARD", nullptr);
    SetEnvironmentVariableW(L"KOVRA5120_SIM_TRACE", nullptr);
    SetEnvironmentVariableW(L"KOVRA5120_TRACE", nullptr);
    deleteFolder(m_folder);
}

// Through the tracer, every call that reached the simulated board is in the tracer's trace too,
// per process in the same order, with the same result. A process ended from outside may have been
// ended between the board's line and the tracer's: its last call may be missing there.
void TestBoard::expectTracerSawEveryCall() const {
    // Grouped by process id, keeping each process's calls in file order.
    std::map<unsigned long, std::vector<TraceCall>> board, tracer;
    for (const TraceCall& call : readTrace(m_traceFile)) board[call.processId].push_back(call);
    for (const TraceCall& call : readTrace(m_tracerTraceFile)) tracer[call.processId].push_back(call);
    for (const auto& [process, made] : board) {
        // A board process the tracer never saw gets an empty list here. With one board call it
        // still passes the size check.
        const std::vector<TraceCall>& seen = tracer[process];
        EXPECT_TRUE(seen.size() == made.size() || seen.size() + 1 == made.size())
            << "process " << process << ": " << made.size() << " calls on the board, " << seen.size() << " traced";
        for (std::size_t i = 0; i < std::min(seen.size(), made.size()); ++i) {
            // A read that stored nothing leaves the caller's byte as it was: that is what the tracer shows.
            const bool stored = made[i].call.find(" -> none") == std::string::npos;
            // With nothing stored, only the text before " -> " is compared, so "JETAGPI 0 12 ->
            // none" compares as "JETAGPI 0 12".
            const std::size_t compared = stored ? std::string::npos : made[i].call.find(" -> ");
            EXPECT_EQ(seen[i].call.substr(0, compared), made[i].call.substr(0, compared)) << "process " << process << ", call " << i;
            EXPECT_EQ(seen[i].result, made[i].result) << "process " << process << ", call " << i;
            EXPECT_GE(seen[i].microseconds, made[i].microseconds) << "the tracer's duration includes the board's";
        }
    }
    // Board processes were all inserted into `tracer` above, so only processes found in the
    // tracer's trace alone fail here.
    for (const auto& traced : tracer) {
        EXPECT_TRUE(board.count(traced.first)) << "process " << traced.first << ": traced calls that never reached the board";
    }
}

// The ASSERT only leaves this function; callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
// test, as PanelTest::SetUp does.
void TestBoard::simboard(const std::vector<std::wstring>& arguments) {
    ChildProcess control(L"simboard.exe", arguments);
    ASSERT_EQ(control.finish(), 0u) << control.errors();
}

std::vector<TraceCall> TestBoard::trace() const { return readTrace(m_traceFile); }

// A missing file gives no calls. Each line that doesn't parse is a non-fatal failure and is
// skipped. The call text is rebuilt by board::callText, not copied from the line.
std::vector<TraceCall> readTrace(const std::wstring& path) {
    std::vector<TraceCall> traced;
    std::istringstream lines(readFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string why;
        const std::optional<board::TraceLine> parsed = board::parseTraceLine(line, why);
        EXPECT_TRUE(parsed) << "trace line '" << line << "': " << why;
        if (!parsed) continue;
        traced.push_back(TraceCall{parsed->milliseconds, parsed->processId, board::callText(*parsed), parsed->result,
                                   parsed->microseconds, parsed->program});
    }
    return traced;
}

std::vector<std::string> TestBoard::calls() const {
    std::vector<std::string> result;
    for (const TraceCall& call : trace()) result.push_back(call.call);
    return result;
}
