// The panel program, run for real against the simulated board and driven from outside as a
// person would: what it shows, what each click drives, how it refreshes and how it ends.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include "PanelFixture.h"
#include "PanelTemplate.h"
#include "resource.h"

namespace {

// Every row's radios, top row first: output High/Low, input High/Low, and the pins.
struct Row {
    int outputPin, inputPin;
    int outputHigh, outputLow, inputHigh, inputLow;
};
constexpr Row kRows[] = {
    {6, 12, 1000, 1001, 1014, 1015},
    {7, 14, 1002, 1003, 1012, 1013},
    {10, 16, 1004, 1005, 1010, 1011},
    {11, 17, 1006, 1007, 1008, 1009},
};

using Panel = PanelTest;

TEST_F(Panel, WindowIsTheTemplateCentredInTheWorkArea) {
    const std::wstring out = m_folder + L"\\probe.txt";
    SetEnvironmentVariableW(L"KOVRA_PROBE_OUT", out.c_str());
    ASSERT_NO_FATAL_FAILURE(open());
    // Dialog units in pixels as the panel's own window has them: "MS Shell Dlg" 8 pt comes out
    // as 7 by 13 pixels per 4 by 8 units with Debian's DejaVu fonts alone, 6 by 12 once
    // fonts-liberation is there (Chromium, for the line report's tests, brings it).
    const std::string facts = probeFromInside(m_window, out);
    SetEnvironmentVariableW(L"KOVRA_PROBE_OUT", nullptr);
    long across = 0, down = 0;
    const std::size_t at = facts.find("units ");
    ASSERT_TRUE(at != std::string::npos && std::sscanf(facts.c_str() + at, "units %ld %ld", &across, &down) == 2) << facts;
    ASSERT_GT(across, 0);
    ASSERT_GT(down, 0);
    const auto pixelsAcross = [&](int units) { return MulDiv(units, int(across), 4); };
    const auto pixelsDown = [&](int units) { return MulDiv(units, int(down), 8); };
    const DWORD style = GetWindowLongW(m_window, GWL_STYLE);
    const DWORD required = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
    EXPECT_EQ(style & required, required);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0u);
    EXPECT_TRUE(GetWindowLongW(m_window, GWL_EXSTYLE) & WS_EX_APPWINDOW);

    RECT client{}, window{}, work{};
    GetClientRect(m_window, &client);
    EXPECT_EQ(client.right, pixelsAcross(263));
    EXPECT_EQ(client.bottom, pixelsDown(104));
    GetWindowRect(m_window, &window);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_NEAR(window.left - work.left, work.right - window.right, 1);
    EXPECT_NEAR(window.top - work.top, work.bottom - window.bottom, 1);

    HWND child = GetWindow(m_window, GW_CHILD);
    for (const Control& expected : kControls) {
        ASSERT_NE(child, nullptr) << "fewer than 25 controls";
        SCOPED_TRACE(testing::Message() << "control " << expected.id << " " << narrow(expected.text));
        EXPECT_EQ(GetDlgCtrlID(child), expected.id);
        EXPECT_EQ(_wcsicmp(className(child).c_str(), expected.className), 0) << narrow(className(child));
        EXPECT_EQ(windowText(child), expected.text);
        // A checked radio gains WS_TABSTOP, and the panel disables the input radios.
        const bool radio = (expected.style & 0xF) == BS_AUTORADIOBUTTON;
        const DWORD runtime = radio ? WS_TABSTOP | WS_DISABLED : 0;
        EXPECT_EQ(DWORD(GetWindowLongW(child, GWL_STYLE)) & ~runtime, expected.style);
        RECT rect{};
        GetWindowRect(child, &rect);
        MapWindowPoints(nullptr, m_window, reinterpret_cast<POINT*>(&rect), 2);
        EXPECT_EQ(rect.left, pixelsAcross(expected.x));
        EXPECT_EQ(rect.top, pixelsDown(expected.y));
        EXPECT_EQ(rect.right - rect.left, pixelsAcross(expected.cx));
        EXPECT_EQ(rect.bottom - rect.top, pixelsDown(expected.cy));
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more than 25 controls";

    EXPECT_FALSE(IsWindowVisible(GetDlgItem(m_window, IDC_UPDATE)));
    for (const Row& row : kRows) {
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m_window, row.inputHigh))) << row.inputPin;
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m_window, row.inputLow))) << row.inputPin;
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(m_window, row.outputHigh))) << row.outputPin;
    }
}

TEST_F(Panel, StartsShowingEachInputOnBothSidesOfItsRowAndDrivesNothing) {
    // Output 7 left high by an earlier run; input 16 stores 2 and input 17 stores 255.
    ASSERT_NO_FATAL_FAILURE(simboard({L"drive", L"7", L"1"}));
    ASSERT_NO_FATAL_FAILURE(simboard({L"fault", L"16", L"2"}));
    ASSERT_NO_FATAL_FAILURE(simboard({L"fault", L"17", L"255"}));
    ASSERT_NO_FATAL_FAILURE(open());

    const int expected[] = {0, 1, 1, 1};
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        EXPECT_EQ(shown(kRows[i].inputHigh, kRows[i].inputLow), expected[i]) << "GPI " << kRows[i].inputPin;
        EXPECT_EQ(shown(kRows[i].outputHigh, kRows[i].outputLow), expected[i]) << "GPO " << kRows[i].outputPin;
    }
    const std::vector<std::string> start = calls();
    ASSERT_GE(start.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(start.begin(), start.begin() + 5),
              (std::vector<std::string>{"JETAGPIOInit", "JETAGPI 0 12 -> 0", "JETAGPI 0 14 -> 1",
                                        "JETAGPI 0 16 -> 2", "JETAGPI 0 17 -> 255"}));
    for (const std::string& call : start) EXPECT_EQ(call.rfind("JETAGPO", 0), std::string::npos) << call;
}

TEST_F(Panel, EachOutputRadioDrivesItsPinAtItsLevelOnEveryClick) {
    ASSERT_NO_FATAL_FAILURE(open());
    for (const Row& row : kRows) {
        for (const auto& [radio, level] : {std::pair{row.outputHigh, 1}, std::pair{row.outputLow, 0}}) {
            const std::string write = "JETAGPO 1 " + std::to_string(row.outputPin) + " " + std::to_string(level);
            click(m_window, radio);
            click(m_window, radio);  // already checked: drives again
            EXPECT_EQ(countCalls(write), 2u) << write;
            EXPECT_EQ(calls().back(), write);
            EXPECT_EQ(shown(row.outputHigh, row.outputLow), level);
        }
    }
}

TEST_F(Panel, RefreshFollowsTheInputsOnceASecondAndLeavesTheOutputs) {
    ASSERT_NO_FATAL_FAILURE(open());
    const Row& top = kRows[0];
    click(m_window, top.outputHigh);
    EXPECT_TRUE(waitUntil([&] { return shown(top.inputHigh, top.inputLow) == 1; }, 2500)) << "input 12 follows";

    // Output 6 driven low from elsewhere: the input follows, the panel's output radio does not.
    ASSERT_NO_FATAL_FAILURE(simboard({L"drive", L"6", L"0"}));
    EXPECT_TRUE(waitUntil([&] { return shown(top.inputHigh, top.inputLow) == 0; }, 2500)) << "input 12 follows";
    EXPECT_EQ(shown(top.outputHigh, top.outputLow), 1);

    // The ticks keep a one-second schedule, each reading all four inputs in order. A tick may
    // come late when the machine is busy, and the timer then keeps its schedule, so the next one
    // follows sooner: each tick is measured against the schedule, not against the tick before.
    const auto tickTimes = [&] {
        std::vector<std::uint64_t> ticks;
        const std::vector<TraceCall> trace = this->trace();
        for (std::size_t i = 0; i + 3 < trace.size(); ++i) {
            if (trace[i].call.rfind("JETAGPI 0 12", 0) != 0) continue;
            EXPECT_EQ(trace[i + 1].call.substr(0, 12), "JETAGPI 0 14");
            EXPECT_EQ(trace[i + 2].call.substr(0, 12), "JETAGPI 0 16");
            EXPECT_EQ(trace[i + 3].call.substr(0, 12), "JETAGPI 0 17");
            ticks.push_back(trace[i].milliseconds);
        }
        return ticks;
    };
    ASSERT_TRUE(waitUntil([&] { return tickTimes().size() >= 8; }, 12000)) << "the first reading and 7 ticks";
    std::vector<std::uint64_t> ticks = tickTimes();
    ticks.erase(ticks.begin());  // the reading at start, before the timer runs
    // The schedule's phase is that of the least late tick; every tick lies within 500 ms after
    // its place on it. Over 7 ticks a period 9% off a second puts some tick outside.
    std::int64_t phase = INT64_MAX;
    for (std::size_t i = 0; i < ticks.size(); ++i) phase = std::min(phase, std::int64_t(ticks[i]) - std::int64_t(i) * 1000);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const std::int64_t late = std::int64_t(ticks[i]) - std::int64_t(i) * 1000 - phase;
        EXPECT_LT(late, 500) << "tick " << i + 1 << " of " << ticks.size();
    }
}

// Every way to end the panel ends the process and makes no device call on the way out.
struct Ending {
    const char* name;
    void (*end)(HWND window);
};
void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class PanelEnding : public Panel, public ::testing::WithParamInterface<Ending> {};

TEST_P(PanelEnding, EndsTheProgramWithNoDeviceCall) {
    ASSERT_NO_FATAL_FAILURE(open());
    const std::size_t before = calls().size();
    GetParam().end(m_window);
    EXPECT_NE(m_panel->finish(10000), DWORD(STILL_ACTIVE)) << "the panel did not end";
    EXPECT_LE(calls().size(), before + 4) << "at most a refresh that was already due";
    const std::vector<std::string> after = calls();
    for (std::size_t i = before; i < after.size(); ++i) EXPECT_EQ(after[i].rfind("JETAGPI 0 ", 0), 0u) << after[i];
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PanelEnding,
    ::testing::Values(Ending{"CloseMessage", [](HWND w) { PostMessageW(w, WM_CLOSE, 0, 0); }},
                      Ending{"CloseCommand", [](HWND w) { PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
                      Ending{"Enter", [](HWND w) { pressKey(w, VK_RETURN); }},
                      Ending{"Escape", [](HWND w) { pressKey(w, VK_ESCAPE); }}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST_F(Panel, SystemMenuEndsWithTheAboutEntryAndTheWindowCarriesItsIcon) {
    const std::wstring out = m_folder + L"\\probe.txt";
    SetEnvironmentVariableW(L"KOVRA_PROBE_OUT", out.c_str());
    ASSERT_NO_FATAL_FAILURE(open());
    const std::string facts = probeFromInside(m_window, out);
    SetEnvironmentVariableW(L"KOVRA_PROBE_OUT", nullptr);

    int items = -1;
    ASSERT_EQ(std::sscanf(facts.c_str(), "items %d", &items), 1) << facts;
    ASSERT_GE(items, 3) << facts;
    const std::string separator = "item " + std::to_string(items - 2) + " separator 0 \n";
    const std::string about = "item " + std::to_string(items - 1) + " string 16 &About KOVRA-5120 GPIO Sample...\n";
    EXPECT_NE(facts.find(separator), std::string::npos) << facts;
    EXPECT_NE(facts.find(about), std::string::npos) << facts;
    EXPECT_NE(facts.find("icon 1 big 1 small 1 drag 1\n"), std::string::npos) << facts;
    // The manifest's Common-Controls entry fits this program's machine, or Wine loads no v6.
    EXPECT_NE(facts.find("comctl32 v6 1\n"), std::string::npos) << facts;
}

// The system commands that open the About box: 0x0010 to 0x001F, whatever the high bits.
class AboutCommand : public Panel, public ::testing::WithParamInterface<UINT> {};

TEST_P(AboutCommand, OpensTheAboutBox) {
    ASSERT_NO_FATAL_FAILURE(open());
    HWND about = openAbout(GetParam());
    ASSERT_NE(about, nullptr);
    click(about, IDOK);
    EXPECT_TRUE(waitUntil([&] { return !IsWindow(about); }, 3000));
}

INSTANTIATE_TEST_SUITE_P(Commands, AboutCommand, ::testing::Values(0x0010u, 0x0013u, 0x001Fu, 0x00010010u, 0x80000010u));

TEST_F(Panel, OtherSystemCommandsOpenNoAboutBox) {
    ASSERT_NO_FATAL_FAILURE(open());
    for (UINT command : {0x0020u, 0x000Fu, 0x0100u, UINT(SC_RESTORE)}) {
        PostMessageW(m_window, WM_SYSCOMMAND, command, 0);
    }
    EXPECT_EQ(waitForDialog(m_panel->id(), kAboutCaption, 1500), nullptr);
    EXPECT_EQ(m_panel->wait(0), DWORD(STILL_ACTIVE));
}

// Opened again and again, closed each time another way: each box is a fresh one, centred over
// the panel, which waits disabled while its inputs keep refreshing.
TEST_F(Panel, AboutBoxRunsModallyOverTheRefreshingPanel) {
    ASSERT_NO_FATAL_FAILURE(open());
    const Row& top = kRows[0];
    struct Way {
        const char* name;
        void (*close)(HWND about);
    };
    const Way ways[] = {
        {"OK", [](HWND about) { click(about, IDOK); }},
        {"Enter", [](HWND about) { pressKey(about, VK_RETURN); }},
        {"Escape", [](HWND about) { pressKey(about, VK_ESCAPE); }},
        {"close box", [](HWND about) { PostMessageW(about, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    HWND previous = nullptr;
    int level = 1;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        HWND about = openAbout(IDM_ABOUTBOX);
        ASSERT_NE(about, nullptr);
        EXPECT_NE(about, previous) << "a fresh box each time";
        EXPECT_EQ(GetWindow(about, GW_OWNER), m_window);
        EXPECT_FALSE(IsWindowEnabled(m_window));
        RECT box{}, panel{};
        GetWindowRect(about, &box);
        GetWindowRect(m_window, &panel);
        expectCentredOver(box, panel);

        ASSERT_NO_FATAL_FAILURE(simboard({L"drive", L"6", std::to_wstring(level)}));
        EXPECT_TRUE(waitUntil([&] { return shown(top.inputHigh, top.inputLow) == level; }, 2500))
            << "input 12 refreshes behind the box";

        way.close(about);
        EXPECT_TRUE(waitUntil([&] { return !IsWindow(about); }, 3000)) << "the box closes";
        EXPECT_TRUE(IsWindowEnabled(m_window));
        EXPECT_EQ(m_panel->wait(0), DWORD(STILL_ACTIVE)) << "only the box ends";
        previous = about;
        level = 1 - level;
    }
}

TEST_F(Panel, HelpCommandShowsNothing) {
    ASSERT_NO_FATAL_FAILURE(open());
    SendMessageW(m_window, WM_COMMAND, 57670, 0);
    EXPECT_EQ(m_panel->wait(500), DWORD(STILL_ACTIVE));
    EXPECT_EQ(visibleWindowCount(m_panel->id()), 1);
}

TEST_F(Panel, BoardThatFailsEveryCallStillOpensTakesClicksAndRefreshes) {
    ASSERT_NO_FATAL_FAILURE(simboard({L"board", L"absent"}));
    ASSERT_NO_FATAL_FAILURE(open());
    click(m_window, IDC_GPO10_HIGH);
    EXPECT_EQ(shown(IDC_GPO10_HIGH, IDC_GPO10_LOW), 1);
    EXPECT_EQ(calls().back(), "JETAGPO 1 10 1");
    EXPECT_TRUE(waitUntil([&] { return countCalls("JETAGPI 0 17 -> none") >= 2; }, 3000)) << "refreshes on";
    // Nothing stored: every row shows the byte's starting value, 0.
    for (const Row& row : kRows) EXPECT_EQ(shown(row.inputHigh, row.inputLow), 0) << row.inputPin;
    EXPECT_EQ(visibleWindowCount(m_panel->id()), 1) << "no message box";
}

}  // namespace
