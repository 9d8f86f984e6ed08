// The station program, run for real against the simulated board: its verdicts, exit statuses,
// console lines and files, the loopback test it ends, and what it refuses. The JUnit report is
// read by a real JUnit reader in station_check.py.
#include <windows.h>

#include <tlhelp32.h>
#include <winternl.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "LineDatabase.h"
#include "LoopbackScreens.h"
#include "RunRecord.h"
#include "TestBoard.h"
#include "TestDatabase.h"
#include "WholeFile.h"

namespace {

const std::wstring kStation = L"KOVRA5120_GPIO_Station.exe";

// Each line of `text` matches its pattern, and there are as many lines as patterns.
void expectLines(const std::string& text, const std::vector<std::string>& patterns) {
    const std::vector<std::string> found = linesOf(text);
    ASSERT_EQ(found.size(), patterns.size()) << text;
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_TRUE(std::regex_match(found[i], std::regex(patterns[i]))) << "line " << i << ": " << found[i]
                                                                         << "\nwanted: " << patterns[i];
    }
}

std::string computer() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(name, &size);
    return narrow(std::wstring(name, size));
}

ULONGLONG creationTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The id of the process that started `process`, as that very process records it.
DWORD parentOf(HANDLE process) {
    using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic{};
    if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0) return 0;
    return DWORD(basic.InheritedFromUniqueProcessId);
}

// Processes below the station, each held open from when it was first seen, so that its id cannot
// pass to another process before the test has seen it end.
struct Process {
    UniqueKernelHandle handle;
    ULONGLONG created = 0;
};
using Processes = std::map<DWORD, Process>;

std::set<DWORD> ids(const Processes& processes) {
    std::set<DWORD> result;
    for (const auto& [id, process] : processes) result.insert(id);
    return result;
}

// Adds to `found` the processes started by `root`, and by those, as a snapshot shows them now.
// Process ids come round again, so a snapshot's parent id alone names a parent wrongly: Wine's own
// services keep the id of the program that started them long after it ended, and a child of the
// station may have that id now. A process counts only if it records the parent itself and was
// created after it.
void addDescendants(HANDLE root, DWORD rootId, Processes& found) {
    std::map<DWORD, ULONGLONG> parents{{rootId, creationTime(root)}};
    for (const auto& [id, process] : found) parents[id] = process.created;
    for (bool grew = true; grew;) {
        grew = false;
        UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
            const auto parent = parents.find(entry.th32ParentProcessID);
            if (parent == parents.end() || parents.count(entry.th32ProcessID)) continue;
            Process process{UniqueKernelHandle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID))};
            if (!process.handle) continue;  // ended already
            process.created = creationTime(process.handle.get());
            if (parentOf(process.handle.get()) != parent->first || process.created < parent->second) continue;
            parents[entry.th32ProcessID] = process.created;
            found.emplace(entry.th32ProcessID, std::move(process));
            grew = true;
        }
    }
}

Processes descendants(HANDLE root, DWORD rootId) {
    Processes found;
    addDescendants(root, rootId, found);
    return found;
}

// Those of `processes` still running once each had 15 s to end.
std::set<DWORD> stillRunning(const Processes& processes) {
    std::set<DWORD> running;
    for (const auto& [id, process] : processes) {
        if (WaitForSingleObject(process.handle.get(), 15000) != WAIT_OBJECT_0) running.insert(id);
    }
    return running;
}

struct StationRun {
    DWORD status = 0;
    std::string output, errors;
    Processes children;  // every process seen below the station while it ran
    ULONGLONG ms = 0;
};

class StationTest : public TestBoard {
protected:
    // Runs the station and watches what it starts until it ends; then nothing it started may be left.
    StationRun run(const std::wstring& station, const std::vector<std::wstring>& arguments) {
        StationRun result;
        const ULONGLONG started = GetTickCount64();
        ChildProcess child(station, arguments);
        EXPECT_TRUE(child.started());
        while (child.wait(100) == STILL_ACTIVE && GetTickCount64() - started < 90000) {
            addDescendants(child.handle(), child.id(), result.children);
        }
        result.status = child.finish(10000);
        result.ms = GetTickCount64() - started;
        result.output = child.output();
        result.errors = child.errors();
        EXPECT_EQ(stillRunning(result.children), std::set<DWORD>{}) << "the station left processes running";
        EXPECT_EQ(ids(descendants(child.handle(), child.id())), std::set<DWORD>{}) << "processes of the station are left";
        return result;
    }

    // A folder with the station and these programs of programFolder() beside it, by their names there.
    std::wstring stationFolder(const std::wstring& name, const std::vector<std::pair<std::wstring, std::wstring>>& beside) {
        const std::wstring folder = m_folder + L"\\" + name + L"\\";
        CreateDirectoryW(folder.c_str(), nullptr);
        EXPECT_TRUE(CopyFileW((programFolder() + kStation).c_str(), (folder + kStation).c_str(), FALSE));
        for (const auto& [from, to] : beside) {
            EXPECT_TRUE(CopyFileW((programFolder() + from).c_str(), (folder + to).c_str(), FALSE)) << narrow(from);
        }
        return folder + kStation;
    }

    std::wstring file(const wchar_t* name) const { return m_folder + L"\\" + name; }
};

// A text as the record's JSON carries it (CR and LF escaped), as a pattern that matches it alone.
std::string jsonPattern(std::string_view text) {
    std::string pattern;
    for (const char c : text) {
        if (c == '\r' || c == '\n') {
            pattern += c == '\r' ? "\\\\r" : "\\\\n";
            continue;
        }
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The loopback test's screen of a passed cycle, as the record carries it.
std::string passedScreen(int cycle) { return jsonPattern(screens::title(cycle) + screens::kPassedCycle); }

const std::string kTime = "\"20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]Z\"";

const std::string kRunId = "\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\"";

// The record's fields in their order, each value as compact JSON (a string quoted and escaped).
std::vector<std::pair<std::string, std::string>> recordFields(const std::string& text) {
    const nlohmann::ordered_json record = nlohmann::ordered_json::parse(text, nullptr, false);
    std::vector<std::pair<std::string, std::string>> fields;
    if (record.is_discarded() || !record.is_object()) return fields;
    for (const auto& [key, value] : record.items()) fields.emplace_back(key, value.dump());
    return fields;
}

std::string recordField(const std::string& text, const std::string& name) {
    for (const auto& [key, value] : recordFields(text)) {
        if (key == name) return value;
    }
    return "(no field " + name + ")";
}

// A pattern of a JSON string.
std::string quoted(const std::string& pattern) {
    std::string out = "\"";
    out += pattern;
    out += '"';
    return out;
}

// The run's plan as the record gives it: --cycles, and --minutes in whole minutes rounded up.
struct Plan {
    std::string cycles = "null", minutes = "null";
};

// The record's fields, and a pattern of each value; `failure`, `reason` and `screen` are patterns.
std::vector<std::pair<std::string, std::string>> wantedRecord(const std::string& board, const char* outcome, int passed, const Plan& plan,
                                                              const std::string& failure, const std::string& reason,
                                                              const std::string& screen,
                                                              const std::vector<std::string>& labels = {"null", "null", "null", "null"}) {
    return {{"run_id", kRunId},
            {"board_id", quoted(board)},
            {"part_number", labels[0]},
            {"revision", labels[1]},
            {"lot", labels[2]},
            {"fixture", labels[3]},
            {"station", quoted(computer())},
            {"kit_version", "\"" KIT_VERSION "\""},
            {"start", kTime},
            {"end", kTime},
            {"outcome", quoted(outcome)},
            {"cycles_passed", std::to_string(passed)},
            {"planned_cycles", plan.cycles},
            {"planned_minutes", plan.minutes},
            {"failure", failure},
            {"reason", reason},
            {"last_screen", quoted(screen)}};
}

void expectRecord(const std::string& text, const std::vector<std::pair<std::string, std::string>>& wanted) {
    const std::vector<std::pair<std::string, std::string>> found = recordFields(text);
    ASSERT_EQ(found.size(), wanted.size()) << text;
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].first, wanted[i].first);
        EXPECT_TRUE(std::regex_match(found[i].second, std::regex(wanted[i].second)))
            << found[i].first << ": " << found[i].second << "\nwanted: " << wanted[i].second;
    }
}

TEST_F(StationTest, PassesAfterTheCyclesAskedForAndEndsTheTest) {
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    const StationRun station = run(kStation, {L"--cycles", L"2", L"--minutes", L"10", L"--board-id", L"rack \"7\" <a&b>",
                                              L"--part", L"KOVRA-5120", L"--revision", L"C <2>", L"--lot", L"L-47",
                                              L"--record", file(L"r.json"), L"--junit", file(L"r.xml")});
    EXPECT_EQ(station.status, 0u) << station.output << station.errors;
    expectLines(station.output, {"cycle 1 passed, elapsed 0 min [0-9]+ s, remaining 1 cycle or 9 min [0-9]+ s",
                                 "cycle 2 passed, elapsed 0 min [0-9]+ s, remaining 0 cycles or 9 min [0-9]+ s",
                                 "PASS: 2 cycles passed \\(0 min [0-9]+ s\\)"});
    EXPECT_EQ(station.errors, "");
    EXPECT_FALSE(station.children.empty()) << "the loopback test ran as the station's child";

    // Two whole cycles, and the test ended in the wait after the second: no call of a third.
    const std::vector<std::string> calls = this->calls();
    ASSERT_EQ(calls.size(), 33u) << "Init and 2 x 16 calls";
    EXPECT_EQ(calls.front(), "JETAGPIOInit");
    EXPECT_EQ(calls.back(), "JETAGPI 0 17 -> 1");

    const std::string record = readFile(file(L"r.json"));
    expectRecord(record, wantedRecord("rack \\\\\"7\\\\\" <a&b>", "PASS", 2, {"2", "10"}, "null", "null", passedScreen(2),
                                      {"\"KOVRA-5120\"", "\"C <2>\"", "\"L-47\"", "null"}));
    const std::string junit = readFile(file(L"r.xml"));
    EXPECT_NE(junit.find("<property name=\"run_id\" value=" + recordField(record, "run_id") + "/>"), std::string::npos) << junit;
    EXPECT_NE(junit.find("<property name=\"board_id\" value=\"rack &quot;7&quot; &lt;a&amp;b&gt;\"/>\n"
                         "      <property name=\"part_number\" value=\"KOVRA-5120\"/>\n"
                         "      <property name=\"revision\" value=\"C &lt;2&gt;\"/>\n"
                         "      <property name=\"lot\" value=\"L-47\"/>\n"
                         "      <property name=\"kit_version\""),
              std::string::npos)
        << "the labels given, in order, and none for the fixture not given:\n" << junit;
    EXPECT_EQ(junit.find("<failure"), std::string::npos) << junit;
    EXPECT_EQ(junit.find("<error"), std::string::npos) << junit;
}

TEST_F(StationTest, MinutesEndARunBeforeItsCycles) {
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    const StationRun station = run(kStation, {L"--cycles", L"100", L"--minutes", L"0.15", L"--record", file(L"r.json")});
    EXPECT_EQ(station.status, 0u) << station.output << station.errors;
    EXPECT_GE(station.ms, 9000u) << "0.15 minutes is 9 s";
    const std::vector<std::string> output = linesOf(station.output);
    ASSERT_FALSE(output.empty());
    const int passed = int(output.size()) - 1;
    EXPECT_LT(passed, 3) << station.output;
    EXPECT_TRUE(std::regex_match(output.back(), std::regex("PASS: " + std::to_string(passed) + " cycles? passed \\(0 min (9|1[0-9]) s\\)")))
        << output.back();
    for (int cycle = 1; cycle <= passed; ++cycle) {
        EXPECT_TRUE(std::regex_match(output[cycle - 1], std::regex("cycle " + std::to_string(cycle) + " passed, elapsed 0 min [0-9]+ s, "
                                                                   "remaining " + std::to_string(100 - cycle) + " cycles or 0 min [0-9] s")))
            << output[cycle - 1];
    }
    // Ended inside a cycle: the test's calls stop short of the next whole one.
    const std::size_t calls = this->calls().size();
    EXPECT_GE(calls, 1u + 16u * passed);
    EXPECT_LT(calls, 1u + 16u * (passed + 1));
    const std::string record = readFile(file(L"r.json"));
    EXPECT_EQ(recordField(record, "outcome"), "\"PASS\"");
    EXPECT_EQ(recordField(record, "cycles_passed"), std::to_string(passed));
}

struct FailureCase {
    const char* name;
    std::vector<std::wstring> fault;  // simboard arguments
    std::string verdict;              // the FAIL line, up to the time
    int passed;
    std::string failure;  // the record's failure
    std::string pair;     // the JUnit case that fails
};
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class StationFailure : public StationTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StationFailure, NamesTheInputCycleAndPhase) {
    const FailureCase& failure = GetParam();
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    ASSERT_NO_FATAL_FAILURE(simboard(failure.fault));
    const StationRun station = run(kStation, {L"--cycles", L"5", L"--board-id", L"B-1", L"--record", file(L"r.json"),
                                              L"--junit", file(L"r.xml")});
    EXPECT_EQ(station.status, 1u) << station.output << station.errors;
    const std::vector<std::string> output = linesOf(station.output);
    ASSERT_EQ(output.size(), std::size_t(failure.passed) + 1) << station.output;
    EXPECT_TRUE(std::regex_match(output.back(), std::regex(failure.verdict + ", 0 min [0-9]+ s\\)"))) << output.back();

    const std::string record = readFile(file(L"r.json"));
    expectRecord(record, wantedRecord("B-1", "FAIL", failure.passed, {"5", "null"}, failure.failure, "null", ".*Test Failed\\\\r\\\\n"));

    // The failing pair's case, and only it, carries the failure with the console's line.
    const std::string junit = readFile(file(L"r.xml"));
    const std::string failed = "name=\"" + failure.pair + "\" time=\"";
    const std::size_t at = junit.find(failed);
    ASSERT_NE(at, std::string::npos) << junit;
    const std::size_t next = junit.find("<testcase", at);
    const std::size_t mark = junit.find("<failure type=\"FAIL\" message=\"FAIL: " + failure.verdict.substr(6, 20));
    EXPECT_TRUE(mark > at && mark < next) << junit;
    EXPECT_EQ(junit.find("<failure", mark + 1), std::string::npos) << junit;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StationFailure,
    ::testing::Values(
        FailureCase{"Input14HighInTheFirstLowPhase", {L"fault", L"14", L"high"},
                    "FAIL: GPI_14 read 1 in the low phase of cycle 1 \\(0 cycles passed", 0,
                    R"(\{"cycle":1,"phase":"low","input":"GPI_14","byte":1\})", "GPO_07 -&gt; GPI_14"},
        // Each input is read twice a cycle: its 4th read is the high phase of cycle 2.
        FailureCase{"Input17LowInTheHighPhaseOfCycle2", {L"fault", L"17", L"low", L"from", L"4"},
                    "FAIL: GPI_17 read 0 in the high phase of cycle 2 \\(1 cycle passed", 1,
                    R"(\{"cycle":2,"phase":"high","input":"GPI_17","byte":0\})", "GPO_11 -&gt; GPI_17"},
        FailureCase{"Input16Byte255InTheLowPhaseOfCycle2", {L"fault", L"16", L"255", L"from", L"3"},
                    "FAIL: GPI_16 read 255 in the low phase of cycle 2 \\(1 cycle passed", 1,
                    R"(\{"cycle":2,"phase":"low","input":"GPI_16","byte":255\})", "GPO_10 -&gt; GPI_16"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    std::vector<std::pair<std::wstring, std::wstring>> beside;  // programFolder() file, its name beside the station
    std::string reason;                                         // a pattern of the reason
    int passed;
    std::string screen;  // a pattern of the last screen in the record
};
void PrintTo(const ErrorCase& error, std::ostream* out) { *out << error.name; }

class StationError : public StationTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(StationError, EndsWithAReason) {
    const ErrorCase& error = GetParam();
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    const std::wstring station = stationFolder(L"station", error.beside);
    const StationRun run = this->run(station, {L"--record", file(L"r.json"), L"--junit", file(L"r.xml")});
    EXPECT_EQ(run.status, 2u) << run.output << run.errors;
    const std::vector<std::string> output = linesOf(run.output);
    ASSERT_EQ(output.size(), std::size_t(error.passed) + 1) << run.output;
    EXPECT_TRUE(std::regex_match(output.back(), std::regex("ERROR: " + error.reason + " \\(" +
                                                           std::to_string(error.passed) + " cycles? passed, 0 min [0-9]+ s\\)")))
        << output.back();
    expectRecord(readFile(file(L"r.json")),
                 wantedRecord(computer(), "ERROR", error.passed, {}, "null", "\"" + error.reason + "\"", error.screen));
    // Every pair is in error: none was judged to the end.
    const std::string junit = readFile(file(L"r.xml"));
    std::size_t errors = 0;
    for (std::size_t at = junit.find("<error type=\"ERROR\" message=\"ERROR: "); at != std::string::npos;
         at = junit.find("<error ", at + 1)) {
        ++errors;
    }
    EXPECT_EQ(errors, 4u) << junit;
    EXPECT_TRUE(calls().empty() || error.passed > 0) << "a test that did not start made no device call";
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StationError,
    ::testing::Values(
        ErrorCase{"NoDeviceLibrary", {{L"KOVRA5120_GPIO_Console.exe", L"KOVRA5120_GPIO_Console.exe"}},
                  "the loopback test did not start: status 0xC0000135, a library it needs \\(KOVRA5120_GPIO_SDK.dll "
                  "beside it\\) was not found",
                  0, ""},
        ErrorCase{"NoLoopbackTest", {}, "the loopback test could not start: .*KOVRA5120_GPIO_Console.exe \\(error 2\\)", 0,
                  ""},
        ErrorCase{"TestThatStopsShowingCycles", {{L"station_standin.exe", L"KOVRA5120_GPIO_Console.exe"}},
                  "the loopback test showed no new cycle for 15 s", 1,
                  jsonPattern(screens::title(2))}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// A station ended from outside takes the loopback test with it: the job goes with its last handle.
TEST_F(StationTest, StationKilledTakesTheTestAlong) {
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    ChildProcess station(kStation, {L"--cycles", L"100"});
    ASSERT_TRUE(station.waitForOutput("cycle 1 passed", 60000)) << station.output();
    const Processes children = descendants(station.handle(), station.id());
    ASSERT_FALSE(children.empty());
    station.terminate();
    EXPECT_EQ(stillRunning(children), std::set<DWORD>{});
    const std::size_t calls = this->calls().size();
    EXPECT_LT(calls, 17u + 16u * 2) << "the test went on after the station";
}

class StationArguments : public StationTest, public ::testing::WithParamInterface<std::vector<std::wstring>> {};

TEST_P(StationArguments, BadOnesAreRefusedAndNothingRuns) {
    std::vector<std::wstring> arguments = GetParam();
    for (std::wstring& argument : arguments) {
        if (argument.starts_with(L"@")) argument = m_folder + argument.substr(1);
    }
    ChildProcess station(kStation, arguments);
    EXPECT_EQ(station.finish(30000), 2u);
    EXPECT_EQ(station.output(), "");
    const std::string errors = station.errors();
    EXPECT_TRUE(errors.starts_with("KOVRA5120_GPIO_Station: ")) << errors;
    EXPECT_EQ(linesOf(errors).size(), 1u) << errors;
    EXPECT_EQ(errors.find("Pw-zz9"), std::string::npos) << "a password shown: " << errors;
    EXPECT_EQ(GetFileAttributesW(m_traceFile.c_str()), INVALID_FILE_ATTRIBUTES) << "the loopback test ran";
    EXPECT_EQ(GetFileAttributesW(file(L"r.json").c_str()), INVALID_FILE_ATTRIBUTES) << "a record was written";
}

INSTANTIATE_TEST_SUITE_P(
    Refused, StationArguments,
    ::testing::Values(std::vector<std::wstring>{L"--cycles"}, std::vector<std::wstring>{L"--cycles", L"0"},
                      std::vector<std::wstring>{L"--cycles", L"2x"}, std::vector<std::wstring>{L"--cycles", L"-3"},
                      std::vector<std::wstring>{L"--minutes", L"0"}, std::vector<std::wstring>{L"--minutes", L"1.5.2"},
                      std::vector<std::wstring>{L"--minutes", L".5"}, std::vector<std::wstring>{L"--board-id", L""},
                      std::vector<std::wstring>{L"--lot", L""}, std::vector<std::wstring>{L"--fixture"},
                      std::vector<std::wstring>{L"--part", L"P", L"--part", L"Q"},
                      std::vector<std::wstring>{L"--colour", L"red"}, std::vector<std::wstring>{L"extra"},
                      std::vector<std::wstring>{L"--cycles", L"2", L"--cycles", L"3"},
                      std::vector<std::wstring>{L"--record", L"@\\missing\\r.json"},
                      std::vector<std::wstring>{L"--junit", L"@"},
                      std::vector<std::wstring>{L"--record", L"@\\r.json", L"--minutes", L"soon"},
                      std::vector<std::wstring>{L"--database", L""},
                      std::vector<std::wstring>{L"--cycles", L"1", L"--database", L"Driver={No Such Driver};Uid=u;Pwd=Pw-zz9secret"},
                      std::vector<std::wstring>{L"--database", L"DSN=nosuchline;Pwd=Pw-zz9secret"},
                      std::vector<std::wstring>{L"--upload"},
                      std::vector<std::wstring>{L"--upload", L"--cycles", L"2", L"--database", L"Driver={SQLite3};Database=/tmp/x.db"},
                      std::vector<std::wstring>{L"--upload", L"--database", L"Driver={No Such Driver};Pwd=Pw-zz9secret"}));

// ---- The run in the line's database ----

using linedb::Row;
using Text = std::optional<std::string>;

class StationDatabase : public StationTest, public ::testing::WithParamInterface<TestDatabase> {
protected:
    void SetUp() override {
        StationTest::SetUp();
        m_connection = testConnection(GetParam(), m_folder);
        ASSERT_FALSE(m_connection.empty());
        m_spool = m_folder + L"\\spool";
        SetEnvironmentVariableW(L"KOVRA5120_SPOOL", m_spool.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KOVRA5120_SPOOL", nullptr);
        StationTest::TearDown();
    }

    std::vector<Row> runRows(const std::wstring& where, const std::wstring& value) {
        return readRows(m_connection,
                        L"SELECT run_id, board_id, station, kit_version, started_at, heartbeat_at, ended_at, outcome, cycles_passed, "
                        L"failing_input, failing_cycle, failing_phase, failing_byte, reason, last_screen, part_number, revision, lot, "
                        L"fixture FROM burnin_run WHERE " +
                            where + L" = ?",
                        {linedb::Value::of(std::wstring_view(value))});
    }
    // The board's run row once its logger has written `cycles` passed cycles: the station hands
    // its heartbeats on and never waits for them, so a row may trail the screen by a moment.
    std::vector<Row> rowOnceItHas(const std::wstring& board, int cycles) {
        std::vector<Row> row;
        for (const ULONGLONG end = GetTickCount64() + 20000; GetTickCount64() < end; Sleep(50)) {
            row = runRows(L"board_id", board);
            if (row.size() == 1 && std::stoi(row[0][8].value_or("-1")) >= cycles) break;
        }
        return row;
    }
    // The run's plan as its rows hold it: planned_cycles, planned_minutes.
    std::vector<Row> planRows(const std::wstring& where, const std::wstring& value) {
        return readRows(m_connection, L"SELECT planned_cycles, planned_minutes FROM burnin_run WHERE " + where + L" = ?",
                        {linedb::Value::of(std::wstring_view(value))});
    }
    std::vector<Row> pairRows(const std::string& runId) {
        return readRows(m_connection, L"SELECT \"output\", \"input\", result FROM burnin_pair WHERE run_id = ? ORDER BY \"output\"",
                        {linedb::Value::of(runId)});
    }
    // The record's run_id, start and end, and its last screen, as the record holds them.
    static std::vector<std::string> fromRecord(const std::string& text) {
        const std::optional<RunRecord> run = readRecord(text);
        if (!run) return {"(no record)", "", "", ""};
        return {utf8(run->runId), isoTime(run->start), isoTime(run->end), run->lastScreen};
    }
    // Nothing the station wrote or said shows the password.
    void expectNoPassword(const StationRun& station) {
        for (const std::string& text : {station.output, station.errors, readFile(file(L"r.json")), readFile(file(L"r.xml"))}) {
            EXPECT_EQ(text.find(kTestPassword), std::string::npos) << text;
            EXPECT_EQ(text.find("Pwd"), std::string::npos) << text;
        }
    }

    std::wstring m_connection, m_spool;
};

TEST_P(StationDatabase, PassAndFailRunsAreReadBackRowByRow) {
    const std::wstring board = L"B-1'); DROP TABLE burnin_run;--";
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    const StationRun passed = run(kStation, {L"--cycles", L"2", L"--board-id", board, L"--lot", L"L-47'; --", L"--fixture", L"S2",
                                             L"--database", m_connection, L"--record", file(L"r.json"), L"--junit", file(L"r.xml")});
    EXPECT_EQ(passed.status, 0u) << passed.output << passed.errors;
    EXPECT_EQ(passed.errors, "");
    expectNoPassword(passed);
    const std::vector<std::string> record = fromRecord(readFile(file(L"r.json")));
    EXPECT_NE(readFile(file(L"r.xml")).find("<property name=\"run_id\" value=\"" + record[0] + "\"/>"), std::string::npos);
    const std::string start = storedTime(GetParam(), record[1]), end = storedTime(GetParam(), record[2]);
    std::vector<Row> rows = runRows(L"run_id", wide(record[0]));
    ASSERT_EQ(rows.size(), 1u);
    // heartbeat_at is the database's clock at the final write, which on one machine comes no
    // earlier than the end by the station's.
    EXPECT_GE(rows[0][5].value_or(""), end);
    rows[0][5] = {};
    EXPECT_EQ(rows, (std::vector<Row>{{record[0], narrow(board), computer(), KIT_VERSION, start, {}, end, "PASS", "2", {}, {}, {}, {},
                                       {}, record[3], {}, {}, "L-47'; --", "S2"}}));
    EXPECT_EQ(pairRows(record[0]), (std::vector<Row>{{"GPO_06", "GPI_12", "PASS"}, {"GPO_07", "GPI_14", "PASS"},
                                                     {"GPO_10", "GPI_16", "PASS"}, {"GPO_11", "GPI_17", "PASS"}}));

    ASSERT_NO_FATAL_FAILURE(simboard({L"fault", L"17", L"low", L"from", L"4"}));
    const StationRun failed = run(kStation, {L"--cycles", L"5", L"--board-id", L"B-2", L"--database", m_connection, L"--record",
                                             file(L"r.json"), L"--junit", file(L"r.xml")});
    EXPECT_EQ(failed.status, 1u) << failed.output << failed.errors;
    expectNoPassword(failed);
    const std::vector<std::string> failedRecord = fromRecord(readFile(file(L"r.json")));
    const std::vector<Row> row = runRows(L"run_id", wide(failedRecord[0]));
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(std::vector<Text>(row[0].begin() + 7, row[0].end()),
              (std::vector<Text>{"FAIL", "1", "GPI_17", "2", "high", "0", {}, failedRecord[3], {}, {}, {}, {}}));
    EXPECT_EQ(pairRows(failedRecord[0]), (std::vector<Row>{{"GPO_06", "GPI_12", "PASS"}, {"GPO_07", "GPI_14", "PASS"},
                                                           {"GPO_10", "GPI_16", "PASS"}, {"GPO_11", "GPI_17", "FAIL"}}));
    EXPECT_EQ(GetFileAttributesW(m_spool.c_str()), INVALID_FILE_ATTRIBUTES) << "logged runs are not spooled";

    // The plan of each: --cycles, or --minutes rounded up to whole minutes.
    const StationRun timed = run(kStation, {L"--minutes", L"0.05", L"--board-id", L"B-3", L"--database", m_connection, L"--record",
                                            file(L"t.json")});
    EXPECT_EQ(timed.status, 0u) << timed.output << timed.errors;
    EXPECT_EQ(planRows(L"run_id", wide(record[0])), (std::vector<Row>{{"2", {}}}));
    EXPECT_EQ(planRows(L"run_id", wide(failedRecord[0])), (std::vector<Row>{{"5", {}}}));
    EXPECT_EQ(planRows(L"run_id", wide(fromRecord(readFile(file(L"t.json")))[0])), (std::vector<Row>{{{}, "1"}}));
}

// While the run goes, its row says RUNNING with the cycles so far; a station killed outright
// leaves that row, and no pair rows: a reader never finds half a finished run.
TEST_P(StationDatabase, ARunningRowBeatsUntilTheStationIsKilled) {
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    const std::wstring board = L"B-killed-" + std::to_wstring(GetCurrentProcessId());
    ChildProcess station(kStation, {L"--cycles", L"100", L"--board-id", board, L"--database", m_connection});
    ASSERT_TRUE(station.waitForOutput("cycle 1 passed", 60000)) << station.output() << station.errors();
    std::vector<Row> row = rowOnceItHas(board, 1);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][7], Text("RUNNING"));
    EXPECT_EQ(row[0][6], Text());
    EXPECT_EQ(planRows(L"board_id", board), (std::vector<Row>{{"100", {}}})) << "the plan is in the RUNNING row";
    const Text firstBeat = row[0][5];
    EXPECT_NE(firstBeat, Text());
    ASSERT_TRUE(station.waitForOutput("cycle 2 passed", 60000)) << station.output();
    row = rowOnceItHas(board, 2);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][7], Text("RUNNING"));
    EXPECT_GE(std::stoi(row[0][8].value_or("0")), 2) << "no heartbeat of cycle 2 in 20 s";
    EXPECT_GT(row[0][5].value_or(""), firstBeat.value_or("")) << "the heartbeat of cycle 2 is later than cycle 1's";

    station.terminate();
    row = runRows(L"board_id", board);
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][7], Text("RUNNING"));
    EXPECT_EQ(row[0][6], Text());
    EXPECT_TRUE(pairRows(row[0][0].value_or("")).empty());
}

// A record in the spool that the database refuses (here a rule of the line's own) and a file
// that is no record: the next run logs the spool past them and then its own run, and --upload
// names each, puts it aside and logs the rest, with exit status 2 at the end.
TEST_P(StationDatabase, ARefusedRecordInTheSpoolHoldsNoRunHostage) {
    ::LineDatabase own = makeLineDatabase(GetParam(), m_folder, ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_FALSE(own.connection.empty()) << own.problem;
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    const StationRun first = run(kStation, {L"--cycles", L"1", L"--board-id", L"B-NO", L"--database", own.connection,
                                            L"--record", file(L"refused.json")});
    ASSERT_EQ(first.status, 0u) << first.errors;
    const std::optional<RunRecord> refused = readRecord(readFile(file(L"refused.json")));
    ASSERT_TRUE(refused);
    {
        // The run as if never logged, its record in the spool; and the line's rule from now on.
        linedb::OpenFailure why;
        std::optional<linedb::Connection> db = linedb::Connection::open(own.connection, {}, why);
        ASSERT_TRUE(db) << why.text;
        ASSERT_TRUE(db->execute(L"DELETE FROM burnin_pair") && db->execute(L"DELETE FROM burnin_run") && db->commit()) << db->error();
    }
    ASSERT_EQ(refuseBoard(GetParam(), own.connection, L"B-NO"), std::nullopt);
    const auto outcomesOf = [&](const std::wstring& board) {
        return readRows(own.connection, L"SELECT outcome FROM burnin_run WHERE board_id = ?", {linedb::Value::of(std::wstring_view(board))});
    };
    ASSERT_TRUE(CreateDirectoryW(m_spool.c_str(), nullptr));
    const std::wstring refusedFile = m_spool + L"\\" + refused->runId + L".json";
    ASSERT_TRUE(CopyFileW(file(L"refused.json").c_str(), refusedFile.c_str(), FALSE));

    const StationRun next = run(kStation, {L"--cycles", L"1", L"--board-id", L"B-NEXT", L"--database", own.connection});
    EXPECT_EQ(next.status, 0u) << next.output << next.errors;
    std::vector<std::string> said = linesOf(next.errors);
    ASSERT_EQ(said.size(), 1u) << next.errors;
    EXPECT_TRUE(said[0].starts_with("KOVRA5120_GPIO_Station: " + narrow(refusedFile) + " is refused by the database: ")) << said[0];
    EXPECT_EQ(next.errors.find("not logged"), std::string::npos) << next.errors;
    EXPECT_EQ(outcomesOf(L"B-NEXT"), std::vector<Row>{{"PASS"}}) << "the run after the refused record is logged";
    EXPECT_EQ(outcomesOf(L"B-NO"), std::vector<Row>{});
    const std::wstring aside = m_spool + L"\\refused\\" + refused->runId;
    EXPECT_EQ(readFile(aside + L".json"), readFile(file(L"refused.json")));
    EXPECT_NE(readFile(aside + L".reason.txt").find("refused by the database"), std::string::npos);

    // --upload: a file cut short and a record to log.
    ASSERT_EQ(writeWhole(m_spool + L"\\cut.json", "{\"run_id\": \"x\", \"board_id\""), std::nullopt);
    ASSERT_TRUE(CopyFileW(file(L"refused.json").c_str(), refusedFile.c_str(), FALSE));
    RunRecord other = *refused;
    other.runId = newRunId();
    other.boardId = L"B-OTHER";
    ASSERT_EQ(writeWhole(m_spool + L"\\" + other.runId + L".json", recordJson(other)), std::nullopt);
    const StationRun upload = run(kStation, {L"--upload", L"--database", own.connection});
    EXPECT_EQ(upload.status, 2u) << upload.output << upload.errors;
    EXPECT_EQ(linesOf(upload.output),
              std::vector<std::string>{"upload: 1 logged, 0 there already, 2 refused, 0 left in " + narrow(m_spool)});
    said = linesOf(upload.errors);
    ASSERT_EQ(said.size(), 2u) << upload.errors;
    for (const std::string& line : said) EXPECT_TRUE(line.ends_with("; put aside in " + narrow(m_spool) + "\\refused")) << line;
    EXPECT_EQ(outcomesOf(L"B-OTHER"), std::vector<Row>{{"PASS"}});
    EXPECT_EQ(linesOf(readFile(m_spool + L"\\refused\\cut.reason.txt")).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, StationDatabase, ::testing::ValuesIn(kTestDatabases), testDatabaseName);

// --database wins over KOVRA5120_DATABASE; a string the driver manager refuses, from either,
// is a bad argument that runs nothing and shows no password.
TEST_F(StationTest, TheOptionWinsOverTheVariable) {
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    SetEnvironmentVariableW(L"KOVRA5120_DATABASE", L"Driver={No Such Driver};Server=db.line;Pwd=Pw-zz9secret");
    const std::wstring good = L"Driver={SQLite3};Database=" + wide(unixPath(file(L"line.db")));
    const StationRun station = run(kStation, {L"--cycles", L"1", L"--database", good});
    EXPECT_EQ(station.status, 0u) << station.output << station.errors;
    EXPECT_EQ(station.errors, "");
    ChildProcess refused(kStation, {L"--cycles", L"1"});
    EXPECT_EQ(refused.finish(30000), 2u);
    SetEnvironmentVariableW(L"KOVRA5120_DATABASE", nullptr);
    const std::string errors = refused.errors();
    EXPECT_TRUE(errors.starts_with("KOVRA5120_GPIO_Station: KOVRA5120_DATABASE is refused: No Such Driver on db.line: ")) << errors;
    EXPECT_EQ(linesOf(errors).size(), 1u) << errors;
    EXPECT_EQ(errors.find("Pw-zz9"), std::string::npos) << errors;
    EXPECT_EQ(refused.output(), "");
    EXPECT_EQ(calls().size(), 17u) << "only the first run made device calls";
}

}  // namespace
