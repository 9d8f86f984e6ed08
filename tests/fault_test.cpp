// The programs under faults and load: a missing device library or function, a board that wears
// out after its life, a storm of clicks, the About box opened hundreds of times, and two programs
// on one board at once.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "Board.h"
#include "PanelFixture.h"
#include "resource.h"

namespace {

// A program copied into the test's folder, with or without a device library beside it.
class Loader : public TestBoard, public ::testing::WithParamInterface<const wchar_t*> {
protected:
    std::wstring copyProgram(const wchar_t* library) {
        const std::wstring program = m_folder + L"\\" + GetParam();
        EXPECT_TRUE(CopyFileW((programFolder() + GetParam()).c_str(), program.c_str(), FALSE));
        if (library) {
            EXPECT_TRUE(CopyFileW((programFolder() + library).c_str(), (m_folder + L"\\KOVRA5120_GPIO_SDK.dll").c_str(), FALSE));
        }
        return program;
    }

    // Runs it; it must end by itself without having run any of its own work.
    void expectNothingRan(const std::wstring& program) {
        ChildProcess child(program);
        ASSERT_TRUE(child.started());
        const DWORD status = child.finish(15000);
        EXPECT_NE(status, DWORD(STILL_ACTIVE)) << "the program kept running";
        EXPECT_NE(status, 0u);
        EXPECT_EQ(child.output(), "") << "it printed";
        EXPECT_EQ(trace().size(), 0u) << "it called the device library";
        EXPECT_EQ(visibleWindowCount(child.id()), 0);
    }
};

TEST_P(Loader, WithoutTheDeviceLibraryTheProgramDoesNotStart) {
    expectNothingRan(copyProgram(nullptr));
}

// Windows refuses to start a program whose DLL lacks an imported name. Wine starts it and
// stops it at its first call to that name; JETAGPIOInit is the first call of both programs.
TEST_P(Loader, WithoutAnImportedNameWineStopsTheProgramAtItsFirstCall) {
    expectNothingRan(copyProgram(L"without_init\\KOVRA5120_GPIO_SDK.dll"));
}

INSTANTIATE_TEST_SUITE_P(Programs, Loader,
                         ::testing::Values(L"KOVRA5120_GPIO_Console.exe", L"KOVRA-5120_GPIO_Sample.exe"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             return std::string(info.param[0] == L'K' && info.param[5] == L'-' ? "Panel" : "Console");
                         });

// The loopback test on a board given a life: every cycle before the drawn one passes, and that
// cycle fails at the input and in the phase its stuck level shows in (a low one in the high
// phase, a high one in the low phase). Shape 4 and scale 2.5 keep the lives to a few cycles.
struct LifeCase {
    const char* name;
    const wchar_t* input;
    const wchar_t* level;
    std::uint32_t seed;
    std::string failingCycle;  // the screen of the cycle T, from its first phase on
    std::string shownRow;      // the input's row in show afterwards, up to its fault
};
void PrintTo(const LifeCase& life, std::ostream* out) { *out << life.name; }

// Text mode turns every "\n" into CR LF on the way to the pipe.
std::string cycleTitle(std::uint32_t cycle) {
    return "[KOVRA-5120] Auto test GPI and GPO, Test times = " + std::to_string(cycle) +
           "\r\n======================================================\r\n";
}
const std::string kLowTexts = "Set Low for all of GPO\r\nCheck all GPI value = 0\r\n=========================\r\n";
const std::string kHighTexts = "\r\nSet High for all of GPO\r\nCheck all GPI value = 1\r\n=========================\r\n";
const std::string kAllLow = "GPI 12 = 0\r\nGPI 14 = 0\r\nGPI 16 = 0\r\nGPI 17 = 0\r\n";
const std::string kAllHigh = "GPI 12 = 1\r\nGPI 14 = 1\r\nGPI 16 = 1\r\nGPI 17 = 1\r\n";

class BoardLife : public TestBoard, public ::testing::WithParamInterface<LifeCase> {};

TEST_P(BoardLife, LoopbackTestPassesEveryCycleBeforeTheDrawnOneAndFailsInIt) {
    const LifeCase& life = GetParam();
    const std::uint32_t cycle = simboard::drawLife(4, 2.5, life.seed);
    ASSERT_GE(cycle, 2u) << "a cycle that passes before the life ends";
    ASSERT_LE(cycle, 3u) << "a short run";
    ASSERT_NO_FATAL_FAILURE(simboard({L"reset"}));
    ASSERT_NO_FATAL_FAILURE(
        simboard({L"fault", life.input, life.level, L"life", L"4", L"2.5", L"seed", std::to_wstring(life.seed)}));

    ChildProcess console(L"KOVRA5120_GPIO_Console.exe");
    EXPECT_EQ(console.finish(40000), 1u);
    std::string expected;
    for (std::uint32_t passed = 1; passed < cycle; ++passed) {
        expected += cycleTitle(passed) + kLowTexts + kAllLow + kHighTexts + kAllHigh;
    }
    EXPECT_EQ(console.output(), expected + cycleTitle(cycle) + life.failingCycle);

    // Two reads of the pin a cycle, the last of them the failing one.
    ChildProcess show(L"simboard.exe", {L"show"});
    ASSERT_EQ(show.finish(), 0u) << show.errors();
    const std::uint32_t reads = 2 * cycle - (std::wstring(life.level) == L"high" ? 1 : 0);
    EXPECT_NE(show.output().find(life.shownRow + std::to_string(reads)), std::string::npos) << show.output();
}

INSTANTIATE_TEST_SUITE_P(
    Lives, BoardLife,
    ::testing::Values(LifeCase{"Input14StuckLow", L"14", L"low", 1,
                               kLowTexts + kAllLow + kHighTexts + "GPI 12 = 1\r\nGPI 14 = 0\r\nGPI14 Test Failed\r\n",
                               "GPO_07  1      GPI_14  "},
                      LifeCase{"Input17StuckHigh", L"17", L"high", 5,
                               kLowTexts + "GPI 12 = 0\r\nGPI 14 = 0\r\nGPI 16 = 0\r\nGPI 17 = 1\r\nGPI17 Test Failed\r\n",
                               "GPO_11  0      GPI_17  "}),
    [](const ::testing::TestParamInfo<LifeCase>& info) { return std::string(info.param.name); });

class PanelLoad : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(open());
    }
};

TEST_F(PanelLoad, ClickStormReachesTheLibraryAsExactlyAsManyWritesInOrder) {
    constexpr int kClicks = 2000;
    const std::size_t before = calls().size();
    std::vector<std::string> expected;
    for (int i = 0; i < kClicks; ++i) {
        const int radio = IDC_GPO06_HIGH + (i * 5) % 8;  // every radio, in a shuffled order
        const int pins[] = {6, 7, 10, 11};
        expected.push_back("JETAGPO 1 " + std::to_string(pins[(radio - IDC_GPO06_HIGH) / 2]) + " " +
                           ((radio - IDC_GPO06_HIGH) % 2 == 0 ? "1" : "0"));
        click(m_window, radio);
    }
    std::vector<std::string> writes;
    const std::vector<std::string> all = calls();
    for (std::size_t i = before; i < all.size(); ++i) {
        if (all[i].rfind("JETAGPO", 0) == 0) writes.push_back(all[i]);
    }
    EXPECT_EQ(writes.size(), expected.size());
    EXPECT_TRUE(writes == expected) << "writes out of order";

    // And the panel still refreshes.
    const std::size_t afterStorm = calls().size();
    EXPECT_TRUE(waitUntil([&] {
        const std::vector<std::string> now = calls();
        return now.size() > afterStorm + 3 && now.back().rfind("JETAGPI 0 17", 0) == 0;
    }, 3000));
}

struct Usage {
    DWORD gdi, user;
    SIZE_T memory;
};
Usage usageOf(HANDLE process) {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(process, &memory, sizeof memory);
    return Usage{GetGuiResources(process, GR_GDIOBJECTS), GetGuiResources(process, GR_USEROBJECTS),
                 memory.PagefileUsage};
}

TEST_F(PanelLoad, AboutBoxOpenedHundredsOfTimesLeaksNothing) {
    const auto openAndClose = [&] {
        HWND about = openAbout(IDM_ABOUTBOX);
        if (!about) return false;
        click(about, IDOK);
        return waitUntil([&] { return !IsWindow(about); }, 3000);
    };
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(openAndClose());  // caches warm up
    const Usage before = usageOf(m_panel->handle());
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(openAndClose()) << "opening " << i;
    const Usage after = usageOf(m_panel->handle());
    RecordProperty("gdi", std::to_string(before.gdi) + " -> " + std::to_string(after.gdi));
    RecordProperty("user", std::to_string(before.user) + " -> " + std::to_string(after.user));
    RecordProperty("pagefile", std::to_string(before.memory) + " -> " + std::to_string(after.memory));

    if (before.gdi == 0 && before.user == 0) {
        RecordProperty("gui_objects", "not reported by this Windows (Wine returns 0)");
    } else {
        EXPECT_LE(after.gdi, before.gdi + 2);
        EXPECT_LE(after.user, before.user + 2);
    }
    if (before.memory == 0) {
        RecordProperty("memory", "not reported by this Windows");
    } else {
        EXPECT_LT(after.memory, before.memory + 512 * 1024) << before.memory << " -> " << after.memory;
    }
    EXPECT_TRUE(IsWindowEnabled(m_window));
}

TEST_F(PanelLoad, PanelAndLoopbackTestShareOneBoardWithoutHarm) {
    ChildProcess console(L"KOVRA5120_GPIO_Console.exe");
    ASSERT_TRUE(console.started());
    const ULONGLONG end = GetTickCount64() + 6000;
    for (int i = 0; GetTickCount64() < end; ++i) {
        click(m_window, i % 2 ? IDC_GPO06_HIGH : IDC_GPO06_LOW);
        Sleep(5);
    }
    // The panel's writes may well fail the loopback test; neither program may crash.
    const DWORD status = console.wait(0);
    if (status != STILL_ACTIVE) {
        EXPECT_EQ(status, 1u);
        EXPECT_NE(console.output().find("Test Failed"), std::string::npos) << console.output();
    }
    EXPECT_EQ(m_panel->wait(0), DWORD(STILL_ACTIVE));
    console.terminate();

    ChildProcess show(L"simboard.exe", {L"show"});
    EXPECT_EQ(show.finish(), 0u) << "the board file stays whole: " << show.errors();
    const std::set<std::string> functions = {"JETAGPIOInit", "JETAGPO", "JETAGPI", "JETAGPIODeInit"};
    std::set<unsigned long> writers;
    for (const TraceCall& call : trace()) {
        EXPECT_EQ(functions.count(call.call.substr(0, call.call.find(' '))), 1u) << call.call;
        writers.insert(call.processId);
    }
    EXPECT_EQ(writers.size(), 2u) << "both programs used the board";
}

}  // namespace
