// simboard watch: each change on the board, from every process that uses it, as it happens,
// read from the board's own ring of events with nothing set in the programs' environment.
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "Board.h"
#include "Clock.h"
#include "PanelFixture.h"
#include "PinLabel.h"

using board::localTime;

namespace {

// One line of the watch, split into its columns.
struct WatchLine {
    std::string time, processId, program, what;
    std::size_t programColumn = 0, whatColumn = 0;
};

class Watch : public PanelTest {
protected:
    // A watcher with these options, known to be watching: it has said so.
    std::unique_ptr<ChildProcess> startWatcher(std::vector<std::wstring> options = {}) {
        // The subcommand goes first, so every watcher runs as "simboard.exe watch" followed by the
        // given options.
        options.insert(options.begin(), L"watch");
        auto watcher = std::make_unique<ChildProcess>(L"simboard.exe", options);
        EXPECT_TRUE(watcher->started());
        // The watcher's readiness line comes on its standard error, not its output; this waits up
        // to 30 seconds for it, and only then do events reach the watcher.
        EXPECT_TRUE(waitUntil([&] { return watcher->errors().find("kovra: watching the board from now on") != std::string::npos; }, 30000))
            << "the watcher does not say it is watching: " << watcher->errors();
        return watcher;
    }
    // Sets the board present, an event every watcher shows, and waits until each has shown it.
    void mark(const std::vector<ChildProcess*>& watchers) {
        std::vector<std::size_t> before;
        // Each watcher's output length is recorded before the marker, so the search below finds
        // only the new "board present" line and not an earlier one.
        for (ChildProcess* watcher : watchers) before.push_back(watcher->output().size());
        simboard({L"board", L"present"});
        for (std::size_t i = 0; i < watchers.size(); ++i) {
            ChildProcess* watcher = watchers[i];
            ASSERT_TRUE(waitUntil([&] { return watcher->output().find("board present", before[i]) != std::string::npos; }, 15000))
                << "the watcher is not watching: " << watcher->output() << watcher->errors();
        }
    }
    // Every line after the first marker.
    static std::vector<WatchLine> linesAfterMark(ChildProcess& watcher) {
        std::vector<WatchLine> lines;
        std::istringstream text(watcher.output());
        bool marked = false;
        for (std::string line; std::getline(text, line);) {
            // Lines may end in CRLF; dropping the carriage return keeps it out of the last column
            // and out of comparisons.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!marked) {
                // Every line up to and including the first "board present" is skipped, so what
                // comes before the mark never counts.
                marked = line.find("board present") != std::string::npos;
                continue;
            }
            WatchLine split;
            std::istringstream fields(line);
            // Whitespace splits only the first three columns, because the last one can hold
            // spaces; it is taken below as the rest of the line.
            fields >> split.time >> split.processId >> split.program;
            // The search for the program name starts after the time and process id, so a name that
            // also appears in an earlier column is not matched there.
            split.programColumn = line.find(split.program, split.time.size() + 1 + split.processId.size());
            split.whatColumn = line.find_first_not_of(' ', split.programColumn + split.program.size());
            split.what = split.whatColumn == std::string::npos ? "" : line.substr(split.whatColumn);
            // A report of missed events has no process or program, so only "missed" near the start
            // of a line marks one, and the whole text from there becomes the event.
            if (line.find("missed") != std::string::npos && line.find("missed") < 20) {
                split.what = line.substr(line.find("missed"));
                split.program = split.processId = "";
            }
            lines.push_back(split);
        }
        return lines;
    }
    static std::vector<std::string> whats(const std::vector<WatchLine>& lines) {
        std::vector<std::string> result;
        for (const WatchLine& line : lines) result.push_back(line.what);
        return result;
    }
};

TEST_F(Watch, LoopbackCyclesShowAsEdgesInTheOrderAndAtTheTimesOfTheTrace) {
    auto watcher = startWatcher();
    ASSERT_NO_FATAL_FAILURE(mark({watcher.get()}));
    ChildProcess console(L"KOVRA5120_GPIO_Console.exe");
    ASSERT_TRUE(console.waitForOutput("Test times = 2", 20000)) << console.output();
    console.terminate();
    simboard({L"board", L"present"});  // a last marker: the watcher has seen all before it
    // The first marker is consumed by linesAfterMark, so this second one is the last line once the
    // watcher has caught up; the size check keeps back() off an empty vector.
    ASSERT_TRUE(waitUntil([&] { return linesAfterMark(*watcher).size() > 0 && linesAfterMark(*watcher).back().what == "board present"; }, 15000));
    watcher->terminate();

    // The edges the trace gives: levels driven anew, reads that store other than the last.
    std::vector<WatchLine> expected;
    // Outputs start low, so a first write of low is no edge. Inputs start unknown, so the first
    // read of each pin always counts.
    std::map<std::string, std::string> outputs{{"6", "0"}, {"7", "0"}, {"10", "0"}, {"11", "0"}}, inputs;
    for (const TraceCall& call : trace()) {
        // Only the console's own calls are compared; other processes in the trace are skipped.
        if (call.processId != console.id()) continue;
        std::istringstream words(call.call);
        std::string name, group, pin, arrow, value;
        // For JETAGPO the fourth word is the level written. For JETAGPI it is the arrow, and the
        // fifth word is the level read, as in "JETAGPI 0 14 -> 1".
        words >> name >> group >> pin >> arrow >> value;
        std::string what;
        if (name == "JETAGPIOInit") what = "opens GPIO access";
        if (name == "JETAGPO" && outputs[pin] != arrow) what = pinLabel(GPO, std::uint8_t(std::stoi(pin))) + (arrow == "1" ? " high" : " low");
        if (name == "JETAGPO") outputs[pin] = arrow;
        if (name == "JETAGPI" && (!inputs.count(pin) || inputs[pin] != value)) what = pinLabel(GPI, std::uint8_t(std::stoi(pin))) + (value == "1" ? " high" : " low");
        if (name == "JETAGPI") inputs[pin] = value;
        if (!what.empty()) expected.push_back({localTime(call.milliseconds), std::to_string(console.id()), "KOVRA5120_GPIO_Console.exe", what});
    }
    std::vector<WatchLine> shown = linesAfterMark(*watcher);
    shown.pop_back();  // the last marker
    // The open, four low reads, four high writes and four high reads give 1 + 4 + 4 + 4 = 13.
    ASSERT_GE(expected.size(), 13u) << "the open and one whole cycle: 4 low reads, 4 high writes, 4 high reads";
    ASSERT_EQ(whats(shown), whats(expected));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "line " << i + 1 << ": " << shown[i].what);
        EXPECT_EQ(shown[i].time, expected[i].time);
        EXPECT_EQ(shown[i].processId, expected[i].processId);
        EXPECT_EQ(shown[i].program, expected[i].program);
        // Every line is held to the first line's columns, so padding must keep program and event
        // aligned whatever the width of each process id.
        EXPECT_EQ(shown[i].programColumn, shown[0].programColumn) << "columns stay aligned";
        EXPECT_EQ(shown[i].whatColumn, shown[0].whatColumn) << "columns stay aligned";
    }
}

TEST_F(Watch, PanelClicksShowAsItsWritesAndTicksShowNothingWhileInputsStay) {
    auto watcher = startWatcher();
    auto calls = startWatcher({L"--calls"});
    ASSERT_NO_FATAL_FAILURE(mark({watcher.get(), calls.get()}));
    ASSERT_NO_FATAL_FAILURE(open());
    click(m_window, 1002);  // GPO_07 High
    // Three reads of GPI_14 as high after the click mean at least three ticks in which no input
    // changed.
    ASSERT_TRUE(waitUntil([&] { return countCalls("JETAGPI 0 14 -> 1") >= 3; }, 10000)) << "three ticks after the click";
    m_panel->finish(0);
    // The watchers show the calls a moment after the trace has them.
    const auto unchangedReads = [&] {
        const std::vector<WatchLine> lines = linesAfterMark(*calls);
        return std::count_if(lines.begin(), lines.end(), [](const WatchLine& line) { return line.what == "GPI_12 low (unchanged)"; });
    };
    EXPECT_TRUE(waitUntil([&] { return watcher->output().find("GPI_14 high") != std::string::npos && unchangedReads() >= 3; }, 15000));
    watcher->terminate();
    calls->terminate();

    const std::vector<WatchLine> shown = linesAfterMark(*watcher);
    // The open, each input's first read, the clicked write and the one input that changes. Later
    // ticks read the same levels and add nothing.
    EXPECT_EQ(whats(shown), (std::vector<std::string>{"opens GPIO access", "GPI_12 low", "GPI_14 low", "GPI_16 low",
                                                     "GPI_17 low", "GPO_07 high", "GPI_14 high"}));
    for (const WatchLine& line : shown) {
        EXPECT_EQ(line.program, "KOVRA-5120_GPIO_Sample.exe");
        EXPECT_EQ(line.processId, std::to_string(m_panel->id()));
    }
    // With --calls, every tick's reads, the unchanged ones marked so.
    EXPECT_GE(unchangedReads(), 3);
}

TEST_F(Watch, WatcherThatFallsBehindTheRingSaysHowManyItMissedThenGoesOn) {
    auto watcher = startWatcher();
    ASSERT_NO_FATAL_FAILURE(mark({watcher.get()}));
    // Stopped, the watcher falls behind a burst of 200 writes and the open and close around them.
    using ProcessCall = LONG(NTAPI*)(HANDLE);
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    const auto suspend = reinterpret_cast<ProcessCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSuspendProcess")));
    const auto resume = reinterpret_cast<ProcessCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtResumeProcess")));
    ASSERT_TRUE(suspend && resume);
    // Stopped between its looks: a watcher stopped while it reads holds the board file's lock,
    // and every call of the burst would wait for it for ever.
    const UniqueFileHandle boardFile(CreateFileW(m_boardFile.c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(boardFile) << narrow(m_boardFile);
    bool between = false;
    // Each try suspends the watcher and then asks for the whole file at once without waiting. If
    // the lock is granted, the watcher held none, so it is released and the watcher stays stopped;
    // otherwise the watcher is resumed and given a millisecond before the next try, up to 1000
    // tries.
    for (int attempt = 0; attempt < 1000 && !between; ++attempt) {
        ASSERT_EQ(suspend(watcher->handle()), 0);
        OVERLAPPED whole{};
        between = LockFileEx(boardFile.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole);
        if (between) {
            UnlockFileEx(boardFile.get(), 0, MAXDWORD, MAXDWORD, &whole);
        } else {
            ASSERT_EQ(resume(watcher->handle()), 0);
            Sleep(1);
        }
    }
    ASSERT_TRUE(between) << "the watcher never let go of the board file";
    // The SDK is loaded into the test's own process, so the events of the burst carry this
    // executable's name and id.
    const HMODULE library = LoadLibraryW((testFolder() + L"KOVRA5120_GPIO_SDK.dll").c_str());
    ASSERT_NE(library, nullptr);
    const auto init = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(library, "JETAGPIOInit")));
    const auto write = reinterpret_cast<int (*)(std::uint8_t, std::uint8_t, std::uint8_t)>(
        reinterpret_cast<void*>(GetProcAddress(library, "JETAGPO")));
    const auto deinit = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(library, "JETAGPIODeInit")));
    ASSERT_EQ(init(), 0);
    // The level alternates 1, 0, 1, …, so every write is an edge, and write 200 leaves pin 6 low.
    for (int i = 1; i <= 200; ++i) ASSERT_EQ(write(1, 6, std::uint8_t(i % 2)), 0);
    ASSERT_EQ(deinit(), 0);
    FreeLibrary(library);
    ASSERT_EQ(resume(watcher->handle()), 0);
    // The close is the last event of the burst, so once the watcher shows it, every kept event has
    // been printed.
    ASSERT_TRUE(waitUntil([&] { return watcher->output().find("closes GPIO access") != std::string::npos; }, 15000));
    watcher->terminate();

    // 202 events, of which the ring keeps the last 64: 63 writes and the close.
    const std::vector<WatchLine> shown = linesAfterMark(*watcher);
    ASSERT_EQ(shown.size(), 65u);
    // The open, 200 writes and the close make 202 events; 202 − 64 = 138 are lost: the open and
    // writes 1 to 137.
    EXPECT_EQ(shown[0].what, "missed 138 events: the board keeps its last 64");
    char program[MAX_PATH];
    // GetModuleFileNameA returns the length it copied, which bounds the string built from the
    // buffer.
    const std::string path(program, GetModuleFileNameA(nullptr, program, MAX_PATH));
    for (std::size_t i = 1; i < shown.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "line " << i + 1);
        EXPECT_EQ(shown[i].program, path.substr(path.find_last_of("\\/") + 1));
        // The time column keeps a fixed width of twelve characters on every line.
        EXPECT_EQ(shown[i].time.size(), 12u);
        // For example, i = 1 gives write 138; 138 % 2 is 0, so the expected event is "GPO_06 low",
        // matching the level that write set.
        const int written = 137 + int(i);  // the first shown is write 138
        EXPECT_EQ(shown[i].what, i + 1 == shown.size() ? "closes GPIO access" : written % 2 ? "GPO_06 high" : "GPO_06 low");
    }
}

TEST_F(Watch, TwoWatchersSeeTheSameEvents) {
    auto first = startWatcher(), second = startWatcher();
    ASSERT_NO_FATAL_FAILURE(mark({first.get(), second.get()}));
    // The second "drive 6 1" sets a level pin 6 already has, so it adds no event; the expected
    // list holds only one "GPO_06 high".
    for (const std::vector<std::wstring>& command :
         {std::vector<std::wstring>{L"drive", L"6", L"1"}, {L"drive", L"6", L"1"}, {L"fault", L"14", L"low"},
          {L"fault", L"14", L"wired"}, {L"board", L"absent"}, {L"reset"}}) {
        ASSERT_NO_FATAL_FAILURE(simboard(command));
    }
    for (ChildProcess* watcher : {first.get(), second.get()}) {
        // "board reset" is the last command's event, so each watcher has shown every command once
        // it appears.
        ASSERT_TRUE(waitUntil([&] { return watcher->output().find("board reset") != std::string::npos; }, 15000));
        watcher->terminate();
    }
    const std::vector<std::string> expected{"GPO_06 high", "GPI_14 fault: stuck low", "GPI_14 fault: wired",
                                            "board absent", "board reset"};
    EXPECT_EQ(whats(linesAfterMark(*first)), expected);
    EXPECT_EQ(whats(linesAfterMark(*second)), expected);
    // These events come from simboard's own commands, so each line names simboard.exe.
    for (const WatchLine& line : linesAfterMark(*first)) EXPECT_EQ(line.program, "simboard.exe");
}

TEST_F(Watch, EndsAfterItsCountOfEventsOrItsTimeout) {
    auto counted = startWatcher({L"--count", L"3"});
    auto timed = startWatcher({L"--timeout", L"1"});
    // Only the counted watcher is marked. The marker is the first of its three events, so the
    // third drive falls after it has ended.
    ASSERT_NO_FATAL_FAILURE(mark({counted.get()}));  // the first of three
    ASSERT_NO_FATAL_FAILURE(simboard({L"drive", L"7", L"1"}));
    ASSERT_NO_FATAL_FAILURE(simboard({L"drive", L"10", L"1"}));
    ASSERT_NO_FATAL_FAILURE(simboard({L"drive", L"11", L"1"}));
    EXPECT_EQ(counted->finish(15000), 0u);
    // The marker line is skipped, so only the first two drives remain of the three counted events.
    EXPECT_EQ(whats(linesAfterMark(*counted)), (std::vector<std::string>{"GPO_07 high", "GPO_10 high"}));
    // The timed watcher never sees a marker; ending with code 0 within the wait shows that its
    // one-second timeout ends it.
    EXPECT_EQ(timed->finish(15000), 0u) << "the timeout ends it";
}

TEST_F(Watch, BadArgumentIsRefusedWithOneLine) {
    for (const std::vector<std::wstring>& options :
         {std::vector<std::wstring>{L"--count"}, {L"--count", L"0"}, {L"--count", L"x"}, {L"--timeout", L"-1"},
          {L"--timeout", L"1.5"}, {L"--call"}, {L"extra"}}) {
        std::vector<std::wstring> arguments{L"watch"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        ChildProcess watcher(L"simboard.exe", arguments);
        SCOPED_TRACE(narrow(options[0]));
        // Each refused argument ends the watcher with exit code 2 before it watches anything.
        EXPECT_EQ(watcher.finish(15000), 2u);
        const std::string errors = watcher.errors();
        // The first newline must be the last character, so the refusal is exactly one line.
        EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "one line: " << errors;
        // A refused watcher writes nothing to its output, only to its standard error.
        EXPECT_EQ(watcher.output(), "");
    }
}

}  // namespace
