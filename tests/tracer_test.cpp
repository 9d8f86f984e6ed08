// The tracer in front of a maker's library: what the caller gets is the maker's, what the trace
// and the monitor get is every call with its result and duration, and a trace that cannot be
// written costs nothing but the record. The maker's library here is a stand-in of the tests'
// own, or the simulated board under the maker's file name.
#include <windows.h>

#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "PanelWindow.h"
#include "TestBoard.h"

namespace {

// One line of device_caller: "JETAGPI result 7 error 1234 byte 5 at 0x...".
struct CallerLine {
    std::string name;
    int result = 0;
    unsigned long error = 0;
    unsigned byte = 0;
    std::string address;
};

class Tracer : public TestBoard {
protected:
    void SetUp() override {
        TestBoard::SetUp();
        m_standInLog = m_folder + L"\\standin.txt";
        SetEnvironmentVariableW(L"KOVRA5120_STANDIN_LOG", m_standInLog.c_str());
    }
    void TearDown() override {
        for (const wchar_t* name : {L"KOVRA5120_STANDIN_LOG", L"KOVRA5120_STANDIN_RESULT", L"KOVRA5120_STANDIN_ERROR",
                                    L"KOVRA5120_STANDIN_SLEEP_MS", L"KOVRA5120_STANDIN_BYTE"}) {
            SetEnvironmentVariableW(name, nullptr);
        }
        TestBoard::TearDown();
    }

    static std::wstring standIn(const wchar_t* program) { return programFolder() + L"tracer_standin\\" + program; }

    // Runs device_caller through the tracer in front of the stand-in; returns its lines.
    std::vector<CallerLine> callThrough(const std::vector<std::wstring>& calls) {
        ChildProcess caller(standIn(L"device_caller.exe"), calls);
        EXPECT_EQ(caller.finish(), 0u) << caller.output() << caller.errors();
        m_callerId = caller.id();
        std::vector<CallerLine> lines;
        std::istringstream text(caller.output());
        for (std::string line; std::getline(text, line);) {
            CallerLine parsed;
            std::string word;
            std::istringstream fields(line);
            fields >> parsed.name >> word >> parsed.result >> word >> parsed.error >> word >> parsed.byte >> word >>
                parsed.address;
            lines.push_back(parsed);
        }
        return lines;
    }

    std::vector<std::string> tracerCalls() const {
        std::vector<std::string> calls;
        for (const TraceCall& call : readTrace(m_tracerTraceFile)) calls.push_back(call.call);
        return calls;
    }

    std::wstring m_standInLog;
    DWORD m_callerId = 0;
};

TEST_F(Tracer, PassesEveryCallOnUnchangedAndRecordsItInOrder) {
    SetEnvironmentVariableW(L"KOVRA5120_STANDIN_RESULT", L"7");
    SetEnvironmentVariableW(L"KOVRA5120_STANDIN_ERROR", L"1234");
    SetEnvironmentVariableW(L"KOVRA5120_STANDIN_BYTE", L"5");
    const std::vector<CallerLine> lines =
        callThrough({L"init", L"write", L"1", L"6", L"1", L"read", L"0", L"12", L"write", L"1", L"11", L"0", L"deinit"});

    ASSERT_EQ(lines.size(), 5u);
    for (const CallerLine& line : lines) {
        EXPECT_EQ(line.result, 7) << line.name;
        EXPECT_EQ(line.error, 1234u) << line.name;
    }
    EXPECT_EQ(lines[2].byte, 5u);
    // The maker's library got the arguments as given, and for the read the caller's own byte.
    EXPECT_EQ(linesOf(readFile(m_standInLog)),
              (std::vector<std::string>{"JETAGPIOInit", "JETAGPO 1 6 1", "JETAGPI 0 12 " + lines[2].address,
                                        "JETAGPO 1 11 0", "JETAGPIODeInit"}));

    const std::vector<TraceCall> traced = readTrace(m_tracerTraceFile);
    std::vector<std::string> calls;
    for (const TraceCall& call : traced) {
        calls.push_back(call.call);
        EXPECT_EQ(call.result, 7) << call.call;
        EXPECT_EQ(call.processId, m_callerId) << call.call;
        EXPECT_EQ(call.program, "device_caller.exe") << call.call;
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"JETAGPIOInit", "JETAGPO 1 6 1", "JETAGPI 0 12 -> 5", "JETAGPO 1 11 0",
                                               "JETAGPIODeInit"}));
    for (std::size_t i = 1; i < traced.size(); ++i) EXPECT_LE(traced[i - 1].milliseconds, traced[i].milliseconds);
}

// What the maker's call left is what the caller finds: its last error, and the byte of a read
// that stored nothing (device_caller sets the error to 77 and the byte to 99 before each call).
TEST_F(Tracer, LeavesTheLastErrorAndTheByteAsTheMakersCallLeftThem) {
    struct Case {
        const wchar_t* error;  // what the stand-in sets, or null: nothing
        const wchar_t* byte;
        unsigned long callerError;
        unsigned callerByte;
    };
    for (const Case& test : {Case{nullptr, nullptr, 77, 99}, Case{L"0", L"0", 0, 0}, Case{L"5", L"1", 5, 1}}) {
        SetEnvironmentVariableW(L"KOVRA5120_STANDIN_ERROR", test.error);
        SetEnvironmentVariableW(L"KOVRA5120_STANDIN_BYTE", test.byte);
        DeleteFileW(m_tracerTraceFile.c_str());
        const std::vector<CallerLine> lines = callThrough({L"init", L"read", L"0", L"17"});
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].error, test.callerError);
        EXPECT_EQ(lines[1].error, test.callerError);
        EXPECT_EQ(lines[1].byte, test.callerByte);
        EXPECT_EQ(tracerCalls().back(), "JETAGPI 0 17 -> " + std::to_string(test.callerByte));
    }
}

TEST_F(Tracer, GivesEachCallItsDuration) {
    SetEnvironmentVariableW(L"KOVRA5120_STANDIN_SLEEP_MS", L"250");
    callThrough({L"init"});
    SetEnvironmentVariableW(L"KOVRA5120_STANDIN_SLEEP_MS", nullptr);
    callThrough({L"write", L"1", L"7", L"1"});
    const std::vector<TraceCall> traced = readTrace(m_tracerTraceFile);
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_GE(traced[0].microseconds, 250000u) << "the slow call";
    EXPECT_LT(traced[1].microseconds, traced[0].microseconds) << "the quick call";
}

// Recording never changes a call's result: with nowhere to write, every call still returns
// what the maker's returned, and nothing is written where it should not be.
TEST_F(Tracer, ATraceThatCannotBeWrittenCostsTheRecordNotTheCall) {
    SetEnvironmentVariableW(L"KOVRA5120_STANDIN_RESULT", L"3");
    const std::wstring readOnlyFolder = m_folder + L"\\read-only";
    CreateDirectoryW(readOnlyFolder.c_str(), nullptr);
    const std::wstring readOnlyTrace = readOnlyFolder + L"\\trace.txt";
    CloseHandle(CreateFileW(readOnlyTrace.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr));
    // A trace that names a folder: its monitor goes beside it, in the test's folder.
    const std::wstring folderAsTrace = m_folder + L"\\a-folder";
    CreateDirectoryW(folderAsTrace.c_str(), nullptr);
    for (const std::wstring& trace : {m_folder + L"\\missing\\trace.txt", folderAsTrace, readOnlyTrace}) {
        SetEnvironmentVariableW(L"KOVRA5120_TRACE", trace.c_str());
        const std::vector<CallerLine> lines = callThrough({L"init", L"write", L"1", L"6", L"1", L"read", L"0", L"12", L"deinit"});
        ASSERT_EQ(lines.size(), 4u) << narrow(trace);
        for (const CallerLine& line : lines) EXPECT_EQ(line.result, 3) << narrow(trace) << " " << line.name;
        EXPECT_EQ(linesOf(readFile(m_standInLog)).size(), 4u) << narrow(trace);
        DeleteFileW(m_standInLog.c_str());
    }
    EXPECT_EQ(GetFileAttributesW((m_folder + L"\\missing").c_str()), INVALID_FILE_ATTRIBUTES) << "no folder made";
    EXPECT_EQ(readFile(readOnlyTrace), "");
    SetFileAttributesW(readOnlyTrace.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(readOnlyTrace.c_str());
    DeleteFileW((readOnlyTrace + L".monitor").c_str());
    RemoveDirectoryW(readOnlyFolder.c_str());
    RemoveDirectoryW(folderAsTrace.c_str());
}

// The programs run elevated: a trace or monitor that is a link to another file is not written,
// so no one can steer the write elsewhere. The calls still return what the maker's returned.
TEST_F(Tracer, WritesThroughNoLink) {
    SetEnvironmentVariableW(L"KOVRA5120_STANDIN_RESULT", L"4");
    const std::wstring target = m_folder + L"\\precious.txt";
    {
        UniqueFileHandle file(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), "keep", 4, &written, nullptr));
    }
    const std::wstring hard = m_folder + L"\\hard.txt", symbolic = m_folder + L"\\symbolic.txt";
    ASSERT_TRUE(CreateHardLinkW(hard.c_str(), target.c_str(), nullptr));
    ASSERT_TRUE(CreateSymbolicLinkW(symbolic.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
    const std::wstring monitorLinked = m_folder + L"\\plain.txt";
    ASSERT_TRUE(CreateHardLinkW((monitorLinked + L".monitor").c_str(), target.c_str(), nullptr));
    for (const std::wstring& trace : {hard, symbolic, monitorLinked}) {
        SetEnvironmentVariableW(L"KOVRA5120_TRACE", trace.c_str());
        const std::vector<CallerLine> lines = callThrough({L"init", L"write", L"1", L"6", L"1"});
        ASSERT_EQ(lines.size(), 2u) << narrow(trace);
        for (const CallerLine& line : lines) EXPECT_EQ(line.result, 4) << narrow(trace);
        EXPECT_EQ(readFile(target), "keep") << narrow(trace);
    }
    EXPECT_EQ(readTrace(monitorLinked).size(), 2u) << "a plain trace beside a linked monitor is still written";
}

// At 16 MiB the trace moves to .old, replacing an older one, and starts again: two files at most.
TEST_F(Tracer, RollsOverToOneOldFileAtItsLimit) {
    constexpr std::size_t kLimit = 16u << 20;
    // Room for one line more: the first call's fits, the second's does not.
    const std::string full = "1 1 JETAGPIOInit\r\n" + std::string(kLimit - 120, 'x') + "\r\n";
    {
        UniqueFileHandle trace(CreateFileW(m_tracerTraceFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(trace.get(), full.data(), DWORD(full.size()), &written, nullptr));
        UniqueFileHandle old(CreateFileW((m_tracerTraceFile + L".old").c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(WriteFile(old.get(), "older\r\n", 7, &written, nullptr));
    }
    callThrough({L"init"});
    callThrough({L"write", L"1", L"6", L"1", L"write", L"1", L"6", L"0"});
    const std::string old = readFile(m_tracerTraceFile + L".old");
    EXPECT_EQ(old.size(), full.size() + linesOf(old).back().size() + 2) << "the full file and the line that fitted";
    EXPECT_EQ(old.compare(0, full.size(), full), 0);
    EXPECT_EQ(tracerCalls(), (std::vector<std::string>{"JETAGPO 1 6 1", "JETAGPO 1 6 0"}));
}

// Without the maker's file, or with one that lacks a name the programs import, the program does
// its no work: no output, no call reaches a board, nothing is traced.
TEST_F(Tracer, WithoutTheMakersLibraryTheProgramDoesNoWork) {
    for (const wchar_t* folder : {L"tracer_without_maker\\", L"tracer_maker_without_init\\"}) {
        ChildProcess console(programFolder() + folder + L"KOVRA5120_GPIO_Console.exe");
        const DWORD status = console.finish(60000);
        EXPECT_NE(status, 0u) << narrow(folder);
        EXPECT_NE(status, STILL_ACTIVE) << narrow(folder);
        EXPECT_EQ(console.output(), "") << narrow(folder);
        EXPECT_EQ(readFile(m_tracerTraceFile), "") << narrow(folder);
        EXPECT_EQ(readFile(m_traceFile), "") << narrow(folder);
    }
}

// kovra watch --tracer shows the calls through the tracer live, each with its result; a call
// whose result is not 0 shows even when it changed nothing.
TEST_F(Tracer, WatchShowsEveryCallWithItsResult) {
    ChildProcess watcher(standIn(L"kovra.exe"), {L"watch", L"--tracer", L"--timeout", L"120"});
    ASSERT_TRUE(watcher.started());
    // The watch shows what comes after it starts: open GPIO access until it has seen one.
    ASSERT_TRUE(waitUntil([&] {
        callThrough({L"init"});
        return waitUntil([&] { return watcher.output().find("opens GPIO access") != std::string::npos; }, 3000);
    }, 90000)) << watcher.output() << watcher.errors();
    const std::size_t marked = watcher.output().size();

    callThrough({L"write", L"1", L"6", L"1", L"write", L"1", L"6", L"1"});
    SetEnvironmentVariableW(L"KOVRA5120_STANDIN_RESULT", L"3");
    callThrough({L"write", L"1", L"6", L"1"});
    ASSERT_TRUE(waitUntil([&] { return watcher.output().find(" = 3 in ", marked) != std::string::npos; }, 30000))
        << watcher.output();
    watcher.terminate();

    std::vector<std::string> shown;
    for (const std::string& line : linesOf(watcher.output().substr(marked))) {
        const std::size_t what = line.find("GPO_06");
        if (what == std::string::npos) continue;  // an opening of the marking above, shown late
        EXPECT_NE(line.find(" device_caller.exe "), std::string::npos) << line;
        shown.push_back(line.substr(what, line.find(" in ") - what));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"GPO_06 high = 0", "GPO_06 high (unchanged) = 3"}));
}

// The same through the simulated board as the maker's: the trace of a loopback run has every
// call of the board's own trace, with the board's results.
TEST_F(Tracer, TracesTheSimulatedBoardAsTheBoardSeesIt) {
    simboard({L"reset"});
    simboard({L"fault", L"14", L"high"});
    ChildProcess console(programFolder() + L"traced\\KOVRA5120_GPIO_Console.exe");
    EXPECT_EQ(console.finish(60000), 1u) << console.output();
    const std::vector<TraceCall> board = trace(), tracer = readTrace(m_tracerTraceFile);
    ASSERT_EQ(tracer.size(), board.size());
    ASSERT_EQ(tracer.size(), 8u) << "open, 4 writes, the reads of GPI 12 and 14, close";
    for (std::size_t i = 0; i < board.size(); ++i) {
        EXPECT_EQ(tracer[i].call, board[i].call);
        EXPECT_EQ(tracer[i].result, 0);
        EXPECT_EQ(tracer[i].program, "KOVRA5120_GPIO_Console.exe");
    }
    EXPECT_EQ(tracer[6].call, "JETAGPI 0 14 -> 1");
}

}  // namespace
