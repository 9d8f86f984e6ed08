// Runs of known outcomes written into a line database through the station's own run store.
#include "LineSample.h"

#include <cstdint>

#include "PinLabel.h"
#include "RunStore.h"

namespace {

// FILETIME counts 100 ns ticks, so the seconds are scaled by 10^7 and added. A negative count
// wraps in the unsigned cast and again in the addition, so it subtracts: 23:59:59 plus 6 gives
// 00:00:05 of the next day. Milliseconds are cleared, so every result holds whole seconds.
SYSTEMTIME plusSeconds(SYSTEMTIME time, std::int64_t seconds) {
    FILETIME file;
    SystemTimeToFileTime(&time, &file);
    ULARGE_INTEGER ticks{{file.dwLowDateTime, file.dwHighDateTime}};
    ticks.QuadPart += std::uint64_t(seconds * 10000000);
    file = {ticks.LowPart, ticks.HighPart};
    FileTimeToSystemTime(&file, &time);
    time.wMilliseconds = 0;
    return time;
}

SYSTEMTIME nowPlus(std::int64_t seconds) {
    SYSTEMTIME now;
    // GetSystemTime gives UTC, the same clock as the fixed Z times of the sample runs.
    GetSystemTime(&now);
    return plusSeconds(now, seconds);
}

// Builds the last screen a station shows for one cycle. A High failure prints the High block, and
// anything else prints the Low block. Inputs are listed in kInputPins order with the expected
// value until the failing one, whose reported byte and a Test Failed line end the text. A Low
// failure at input 14 with byte 1 ends "GPI 14 = 1" then "GPI14 Test Failed".
std::string screen(int cycle, std::optional<LoopbackFailure> failure) {
    std::string text = "[KOVRA-5120] Auto test GPI and GPO, Test times = " + std::to_string(cycle) +
                       "\r\n======================================================\r\n";
    const bool high = failure && failure->phase == Phase::High;
    text += high ? "Set High for all of GPO\r\nCheck all GPI value = 1\r\n" : "Set Low for all of GPO\r\nCheck all GPI value = 0\r\n";
    text += "=========================\r\n";
    for (const GpioPin& pin : kInputPins) {
        const bool failing = failure && failure->input == pin.pin;
        text += "GPI " + std::to_string(pin.pin) + " = " + std::to_string(failing ? failure->byte : int(high)) + "\r\n";
        if (failing) return text + "GPI" + std::to_string(pin.pin) + " Test Failed\r\n";
    }
    return text;
}

// Each run is logged as a station logs it: the RUNNING row, then the finished run, unless it is
// still running.
// A board on burn-in: started some time ago, its last heartbeat after some cycles.
struct Running {
    RunRecord run;
    // Zero leaves the heartbeat just as heartbeat() wrote it.
    std::int64_t heartbeatSecondsAgo;
};

// Finished runs are written as started and then finished, and each must come back Logged. Running
// ones get only started and a heartbeat, so they stay RUNNING. The first failure stops the loop
// and returns the store's error text.
std::optional<std::string> store(const std::wstring& connection, const std::vector<RunRecord>& runs,
                                 const std::vector<Running>& running) {
    linedb::OpenFailure why;
    std::optional<linedb::RunStore> store = linedb::RunStore::open(connection, why);
    if (!store) return why.text;
    for (const RunRecord& run : runs) {
        if (!store->started(run) || store->finished(run) != linedb::RunStore::Stored::Logged) return store->error();
    }
    for (const auto& [run, heartbeatAgo] : running) {
        if (!store->started(run) || !store->heartbeat(run)) return store->error();
        if (heartbeatAgo == 0) continue;
        // A station that went silent that long ago: its last heartbeat put back by as much, on
        // the database's clock, which on the tests' machine is the host's.
        linedb::Connection& db = store->connection();
        // The time and run id are bound as parameters rather than spliced into the SQL.
        if (!db.execute(L"UPDATE burnin_run SET heartbeat_at = ? WHERE run_id = ?",
                        {linedb::Value::of(nowPlus(-heartbeatAgo)), linedb::Value::of(std::wstring_view(run.runId))}) ||
            !db.commit()) {
            return store->error();
        }
    }
    return std::nullopt;
}

// The start is placed 6 s per cycle before the heartbeat: 7 cycles with a heartbeat 300 s ago
// gives a start 342 s ago. No end or outcome is set.
Running running(const std::wstring& boardId, const std::wstring& station, int cycles, std::int64_t heartbeatSecondsAgo) {
    RunRecord run;
    run.runId = newRunId();
    run.boardId = boardId;
    run.station = station;
    run.kitVersion = "1.0.0.0";
    run.start = nowPlus(-heartbeatSecondsAgo - 6 * cycles);
    run.cyclesPassed = cycles;
    return {run, heartbeatSecondsAgo};
}

}  // namespace

// Each cycle takes 6 s, plus one more for the cycle that ended the run: 2 cycles give an end 18 s
// after the start and seconds 18.0. The station comes from the id's last character: 'A' is 65, 65
// % 4 is 1, so B-A runs on ST-02.
RunRecord sampleRun(const std::wstring& boardId, const std::string& start, Outcome outcome, int cycles,
                    std::optional<LoopbackFailure> failure) {
    RunRecord run;
    run.runId = newRunId();
    run.boardId = boardId;
    run.station = L"ST-0" + std::to_wstring(1 + boardId.back() % 4);
    run.kitVersion = "1.0.0.0";
    run.start = readIsoTime(start).value_or(SYSTEMTIME{});
    run.end = plusSeconds(run.start, 6 * (cycles + 1));
    run.seconds = 6.0 * (cycles + 1);
    run.outcome = outcome;
    run.cyclesPassed = cycles;
    run.failure = failure;
    if (outcome == Outcome::Error) run.reason = "the loopback test showed no new cycle for 15 s";
    if (outcome == Outcome::Aborted) run.reason = "Ctrl+C";
    // The screen shows cycle cycles + 1, the one that failed or was cut short, which matches each
    // failure's cycle in fillCountedRuns.
    run.lastScreen = screen(cycles + 1, failure);
    return run;
}

std::optional<std::string> fillCountedRuns(const std::wstring& connection) {
    // Reorders the arguments into LoopbackFailure's field order: cycle, phase, input, byte.
    const auto fail = [](int input, Phase phase, int cycle, int byte) { return LoopbackFailure{cycle, phase, input, byte}; };
    // Stored as it stands, shown as it stands: SQL for the database, markup for the page.
    const std::wstring quoted = L"B-1'); DROP TABLE burnin_run;--<i>&amp;";
    // Ten finished runs and two running ones, B-F with a fresh heartbeat and B-G with one 300 s
    // old.
    return store(connection,
                 {
                     sampleRun(L"B-A", "2026-11-02T10:00:00Z", Outcome::Fail, 2, fail(14, Phase::Low, 3, 1)),
                     sampleRun(L"B-A", "2026-11-03T09:00:00Z", Outcome::Pass, 10),
                     sampleRun(L"B-B", "2026-11-02T11:00:00Z", Outcome::Error, 4),
                     sampleRun(L"B-B", "2026-11-02T12:00:00Z", Outcome::Pass, 10),
                     sampleRun(quoted, "2026-11-03T23:59:59Z", Outcome::Fail, 0, fail(17, Phase::High, 1, 0)),
                     sampleRun(L"B-D", "2026-11-04T00:00:00Z", Outcome::Aborted, 1),
                     sampleRun(L"B-E", "2026-11-01T23:59:59Z", Outcome::Pass, 10),
                     sampleRun(L"B-E", "2026-11-02T08:00:00Z", Outcome::Fail, 5, fail(14, Phase::High, 6, 0)),
                     sampleRun(L"B-J", "2026-11-04T01:00:00Z", Outcome::Fail, 0, fail(12, Phase::Low, 1, 1)),
                     sampleRun(L"B-J", "2026-11-04T02:00:00Z", Outcome::Pass, 10),
                 },
                 {running(L"B-F", L"ST-07", 3, 0), running(L"B-G", L"ST-08", 7, 300)});
}

std::optional<std::string> fillWeek(const std::wstring& connection) {
    // A fixed pattern rather than chance, so each page looks the same; the first day is a week
    // before yesterday, so the page is of a recent week.
    const SYSTEMTIME today = nowPlus(0);
    std::vector<RunRecord> runs;
    constexpr int kInputs[] = {14, 14, 17, 12, 14, 16, 17, 14};
    int failures = 0;
    for (int board = 0; board < 36; ++board) {
        const int day = board % 7;
        // The boards are B-0410 to B-0445, and day = board % 7 puts each start 7 down to 1 days
        // ago. Board 12 starts two days ago at 06:24, because 12 % 12 gives hour 6 and 84 % 60
        // gives minute 24.
        SYSTEMTIME start = plusSeconds(today, -std::int64_t(7 - day) * 86400);
        start.wHour = WORD(6 + board % 12);
        start.wMinute = WORD(board * 7 % 60);
        start.wSecond = 0;
        const std::wstring id = L"B-04" + std::to_wstring(10 + board);
        const std::string at = isoTime(start);
        // Boards 4, 13, 22 and 31 first log an Error run, and boards 7, 18 and 29 an Aborted one.
        // Either way the next run starts 30 minutes later.
        if (board % 9 == 4) {
            runs.push_back(sampleRun(id, at, Outcome::Error, 3));
            start = plusSeconds(start, 1800);
        } else if (board % 11 == 7) {
            runs.push_back(sampleRun(id, at, Outcome::Aborted, 1));
            start = plusSeconds(start, 1800);
        }
        // Boards with board % 4 == 1 or board % 6 == 5 fail first. The input cycles through
        // kInputs, every third failure (failures % 3 == 1) is High with byte 0 and the rest are
        // Low with byte 1, and failures % 5 cycles pass before the failing one. Board 1 fails
        // first: input 14, Low, cycle 1, byte 1.
        if (board % 4 == 1 || board % 6 == 5) {
            const int input = kInputs[failures % std::size(kInputs)];
            const Phase phase = failures % 3 == 1 ? Phase::High : Phase::Low;
            runs.push_back(sampleRun(id, isoTime(start), Outcome::Fail, failures % 5,
                                     LoopbackFailure{failures % 5 + 1, phase, input, phase == Phase::High ? 0 : 1}));
            ++failures;
            start = plusSeconds(start, 3600);
            // Boards 5, 13, 21 and 29 all fail first, so these four end on their failing run with
            // no pass after it.
            if (board % 8 == 5) continue;  // still on the rework bench
        }
        // Every other board ends on a 100-cycle pass, an hour after its failure if it had one.
        runs.push_back(sampleRun(id, isoTime(start), Outcome::Pass, 100));
    }
    return store(connection, runs,
                 {running(L"B-0460", L"ST-01", 41, 2), running(L"B-0461", L"ST-02", 17, 4),
                  running(L"B-0462", L"ST-03", 88, 5), running(L"B-0463", L"ST-04", 12, 240)});
}
