// The run's loop: one thread, the test's pipe polled every 20 ms, never read by a thread of its own.
#include "BurnIn.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <optional>
#include <vector>

#include "LoopbackChild.h"
#include "LoopbackScreen.h"
#include "PinLabel.h"
#include "version.h"

namespace {

// A loopback cycle is five one-second waits and a little; a test that shows no new cycle for
// three of them has stopped. A slower cycle seen in the run stretches the limit with it.
constexpr ULONGLONG kCycleMs = 5000;
// With the default longestCycle of 5000 ms a test is stalled after 15 s without a new cycle; once
// a cycle of 7000 ms has been seen, the limit becomes 21 s.
constexpr int kStallCycles = 3;
// Before its first screen the test is still starting, which under load or emulation can take
// longer than a cycle: it has this long to show one.
constexpr ULONGLONG kFirstScreenMs = 60000;
// Pause for each idle turn: a Sleep while the pipe is open, or the wait on the process once the
// pipe has closed.
constexpr DWORD kPollMs = 20;  // well inside the loopback test's one-second waits

// Ctrl+C and Ctrl+Break arrive on a thread the system starts; the run loop polls this.
std::atomic<DWORD> g_interrupt{~DWORD(0)};

// Returning FALSE passes every other console event on to the next handler. Returning TRUE for
// Ctrl+C and Ctrl+Break stops the default handler from ending the station, so the loop can record
// an Aborted run and end the test itself.
BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    g_interrupt = event;
    return TRUE;
}

// On success size comes back as the name's length without its terminating null, so the string
// holds just the name. The name is also the board id when none is given.
std::wstring computerName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? std::wstring(name, size) : L"unknown";
}

}  // namespace

// Every path out of the loop goes through finish, so outcome, verdict and status are always set
// before the closing fields are filled. log.started and log.uploadSpool run before the test
// starts, and the log is polled once in each turn.
Run burnIn(const Options& options, const std::wstring& folder, LineLog& log, Display& display) {
    Run run;
    RunRecord& record = run.record;
    record.runId = newRunId();
    record.kitVersion = KOVRA_KIT_VERSION;
    record.station = computerName();
    record.boardId = options.boardId.value_or(record.station);
    record.labels = options.labels;
    // The plan goes in the RUNNING row, so that the line sees how far a run has to go.
    if (options.cycles) record.plannedCycles = int(*options.cycles);
    // Rounded up, so 1.5 minutes is planned as 2.
    if (options.minutes) record.plannedMinutes = int(std::ceil(*options.minutes));
    GetSystemTime(&record.start);
    // Tick counts give every elapsed time, since they don't jump with the wall clock;
    // GetSystemTime is only for the record's start and end.
    const ULONGLONG started = GetTickCount64();
    log.started(record);
    log.uploadSpool();
    // Rounded to the nearest millisecond: 1.25 minutes gives 75000 ms.
    const std::optional<ULONGLONG> limitMs =
        options.minutes ? std::optional<ULONGLONG>(ULONGLONG(*options.minutes * 60000.0 + 0.5)) : std::nullopt;
    LoopbackScreen screen;

    // With --cycles 10, 3 passed and a minute limit, this reads "7 cycles or …" with the time
    // left, whichever ends the run first. The time left is clamped at 0 once the limit has passed.
    const auto remaining = [&](ULONGLONG elapsed) {
        std::string text;
        if (options.cycles) text = cyclesText(*options.cycles - screen.cyclesPassed());
        if (limitMs) text += (text.empty() ? "" : " or ") + duration(*limitMs > elapsed ? *limitMs - elapsed : 0);
        return text.empty() ? std::string("until the first failure") : text;
    };
    // The caller sets record.reason itself, before calling, where the end has one.
    const auto finish = [&](Outcome outcome, int status, const std::string& verdict) {
        record.outcome = outcome;
        record.verdict = verdict;
        run.status = status;
    };

    // Installed before the test starts; an interrupt that arrives during startup is seen on the
    // loop's first turn.
    SetConsoleCtrlHandler(&onControl, TRUE);
    LoopbackChild child;
    if (std::optional<std::string> failure = startLoopback(folder, child)) {
        record.reason = *failure;
        finish(Outcome::Error, kError, *failure + " (0 cycles passed, " + duration(GetTickCount64() - started) + ")");
    } else {
        // longestCycle starts at kCycleMs, so the stall limit never falls below 15 s.
        ULONGLONG lastCycle = started, longestCycle = kCycleMs;
        int shownCycle = -1;
        Phase shownPhase = Phase::None;
        std::vector<char> buffer(65536);
        for (bool done = false; !done;) {
            const ULONGLONG now = GetTickCount64(), elapsed = now - started;
            // Built before this turn's reads, for the verdicts of an abort, an ended test or a
            // stall.
            const std::string sofar = cyclesText(screen.cyclesPassed()) + " passed, " + duration(elapsed);
            log.poll();
            // Checked first, so Ctrl+C ends the run even while output keeps coming.
            if (const DWORD interrupt = g_interrupt; interrupt != ~DWORD(0)) {
                record.reason = interrupt == CTRL_BREAK_EVENT ? "Ctrl+Break" : "Ctrl+C";
                finish(Outcome::Aborted, kAborted, record.reason + " (" + sofar + ")");
                break;
            }
            DWORD available = 0;
            // PeekNamedPipe fails once the test's end of the pipe has closed; open is then false
            // and available stays 0.
            const bool open = PeekNamedPipe(child.output.get(), nullptr, 0, nullptr, &available, nullptr);
            // While output is waiting, the turn reads it and goes straight to the next turn
            // without pausing. The end, limit and stall checks below are reached only on a turn
            // with nothing to read.
            if (available > 0) {
                DWORD size = 0;
                // Reading no more than is already waiting keeps ReadFile from blocking. A failed
                // read counts as zero bytes.
                if (!ReadFile(child.output.get(), buffer.data(), std::min<DWORD>(available, DWORD(buffer.size())), &size, nullptr)) size = 0;
                for (LoopbackScreen::Event event : screen.feed(std::string_view(buffer.data(), size))) {
                    const ULONGLONG at = GetTickCount64();
                    if (event == LoopbackScreen::Event::NewCycle) {
                        // The first cycle only sets lastCycle, because the time before it includes
                        // the test's startup. If cycle 2 arrives 6200 ms after cycle 1,
                        // longestCycle becomes 6200 and the stall limit 18600 ms.
                        if (screen.cycle() > 1) longestCycle = std::max(longestCycle, at - lastCycle);
                        lastCycle = at;
                    } else if (event == LoopbackScreen::Event::CyclePassed) {
                        // Set before passed() so that the heartbeat carries the new count.
                        record.cyclesPassed = screen.cyclesPassed();
                        log.passed(record);
                        display.line("cycle " + std::to_string(screen.cycle()) + " passed, elapsed " +
                                     duration(at - started) + ", remaining " + remaining(at - started));
                        // With --cycles 5 the run passes on the fifth CyclePassed; events still
                        // left in this read are dropped.
                        if (options.cycles && screen.cyclesPassed() >= *options.cycles) {
                            finish(Outcome::Pass, kPass, cyclesText(screen.cyclesPassed()) + " passed (" + duration(at - started) + ")");
                            done = true;
                            break;
                        }
                    } else if (event == LoopbackScreen::Event::Failed) {
                        const LoopbackFailure& failed = *screen.failure();
                        record.failure = failed;
                        // The verdict names the input through pinLabel, the byte read in decimal,
                        // the phase and cycle, then the cycles passed and the elapsed time.
                        finish(Outcome::Fail, kFail,
                               pinLabel(GPI, std::uint8_t(failed.input)) + " read " + std::to_string(failed.byte) + " in the " +
                                   phaseName(failed.phase) + " phase of cycle " + std::to_string(failed.cycle) + " (" +
                                   cyclesText(screen.cyclesPassed()) + " passed, " + duration(at - started) + ")");
                        done = true;
                        break;
                    }
                }
                // The status line is rewritten only when the cycle or phase changes, not on every
                // read. It still runs after a pass or failure, and done then ends the loop.
                if (screen.cycle() != shownCycle || screen.phase() != shownPhase) {
                    shownCycle = screen.cycle();
                    shownPhase = screen.phase();
                    display.status("cycle " + std::to_string(shownCycle) + ", " +
                                   (shownPhase == Phase::None ? "starting" : std::string(phaseName(shownPhase)) + " phase") +
                                   ", elapsed " + duration(elapsed) + ", remaining " + remaining(elapsed));
                }
                continue;
            }
            // Ended: once it has gone and nothing it wrote is left unread.
            if (WaitForSingleObject(child.process.get(), open ? 0 : kPollMs) == WAIT_OBJECT_0) {
                DWORD left = 0;
                // The test has gone but output is still buffered. Keep reading, so that a last
                // pass or failure is not lost.
                if (PeekNamedPipe(child.output.get(), nullptr, 0, nullptr, &left, nullptr) && left > 0) continue;
                record.reason = endedReason(child.process.get());
                finish(Outcome::Error, kError, record.reason + " (" + sofar + ")");
                break;
            }
            // Reaching the minute limit is a pass, with whatever cycles passed by then.
            if (limitMs && elapsed >= *limitMs) {
                finish(Outcome::Pass, kPass, cyclesText(screen.cyclesPassed()) + " passed (" + duration(elapsed) + ")");
                break;
            }
            // A cycle of 0 means no screen has been seen yet.
            if (screen.cycle() == 0 && elapsed > kFirstScreenMs) {
                record.reason = "the loopback test showed no screen in " + std::to_string(kFirstScreenMs / 1000) + " s";
                finish(Outcome::Error, kError, record.reason + " (" + sofar + ")");
                break;
            }
            // The first condition keeps the unsigned subtraction from wrapping.
            if (screen.cycle() > 0 && now >= lastCycle && now - lastCycle > kStallCycles * longestCycle) {
                // Integer division: 3 × 6200 / 1000 shows as 18 s.
                record.reason = "the loopback test showed no new cycle for " + std::to_string(kStallCycles * longestCycle / 1000) + " s";
                finish(Outcome::Error, kError, record.reason + " (" + sofar + ")");
                break;
            }
            // No sleep when the pipe is closed, since the wait above has already paused.
            if (open) Sleep(kPollMs);
        }
        // The test and all it started end here, whatever they were doing.
        TerminateJobObject(child.job.get(), 1);
        // A bounded wait: the run goes on to its record even if the process has not gone within 10
        // s.
        WaitForSingleObject(child.process.get(), 10000);
    }
    record.seconds = double(GetTickCount64() - started) / 1000.0;
    // Taken from the screen again, so that ends which came without a CyclePassed event still
    // record the count.
    record.cyclesPassed = screen.cyclesPassed();
    record.lastScreen = screen.lastScreen();
    GetSystemTime(&record.end);
    // For example, the outcome's name followed by ": 5 cycles passed (0 min 27 s)".
    display.line(std::string(outcomeName(record.outcome)) + ": " + record.verdict);
    return run;
}

