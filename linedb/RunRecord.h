// The record of one burn-in run: what the station found, as it writes it (`--record`, the spool)
// and as the line's programs read it back (`--upload`, the line's report). One JSON object,
// written and read with nlohmann-json, so that what one version writes the next one reads.
//
// For example, given const RunRecord& run:
//   std::string text = recordJson(run);         // the record's file, UTF-8
//   std::optional<RunRecord> back = readRecord(text);  // nothing if it is not a record
//
// The fields of the file: run_id, board_id, part_number, revision, lot, fixture (each null
// where not given; a record without them, as older kits wrote it, reads as all null), station,
// kit_version, start, end, outcome, cycles_passed, planned_cycles and planned_minutes (the run's
// --cycles or --minutes, null where it had none; a record without them reads as null), failure (null or {cycle, phase, input, byte};
// byte -1 where the read stored nothing), reason, last_screen.
#pragma once

#include <windows.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "GpioPin.h"
#include "Text.h"

enum class Phase { None, Low, High };

// Where the loopback test stopped on a failing input.
struct LoopbackFailure {
    int cycle = 0;
    Phase phase = Phase::None;
    int input = 0;  // the board's pin number, e.g. 14
    int byte = 0;   // what the failing read stored, or kNoByte where it stored nothing
};
inline constexpr int kNoByte = -1;

enum class Outcome { Pass, Fail, Error, Aborted };

// Every outcome a run's row can show, as the database holds it and the report lists it: a
// finished run's four in Outcome's order, then RUNNING, the row's state while its run goes.
inline constexpr std::array<const char*, 5> kOutcomeNames = {"PASS", "FAIL", "ERROR", "ABORTED", "RUNNING"};

// What a line knows of a board beside its id, each where the station was told it: which part
// and revision it is, its lot, and the fixture (socket, harness) it sits in where a PC holds
// several. Each is a field of the record, a property of the JUnit report and a column of
// burnin_run by one name (kBoardLabels).
struct BoardLabels {
    std::optional<std::wstring> partNumber, revision, lot, fixture;
};

struct BoardLabel {
    const wchar_t* argument;  // the station's: --part
    const char* name;         // the record's field, the JUnit property and the column: part_number
    std::optional<std::wstring> BoardLabels::*value;
};
inline constexpr BoardLabel kBoardLabels[] = {
    {L"--part", "part_number", &BoardLabels::partNumber},
    {L"--revision", "revision", &BoardLabels::revision},
    {L"--lot", "lot", &BoardLabels::lot},
    {L"--fixture", "fixture", &BoardLabels::fixture},
};

struct RunRecord {
    std::wstring runId;  // a UUID made at the run's start, lower case: the run's key everywhere
    std::wstring boardId;
    BoardLabels labels;
    std::wstring station;
    std::string kitVersion;
    SYSTEMTIME start{}, end{};  // UTC, to the second
    double seconds = 0;         // how long the run took (the JUnit report's; not in the record)
    Outcome outcome = Outcome::Error;
    int cyclesPassed = 0;
    // How long the run was to burn in: --cycles, or --minutes rounded up to whole minutes.
    std::optional<int> plannedCycles, plannedMinutes;
    std::optional<LoopbackFailure> failure;
    std::string reason;      // for Error and Aborted
    std::string verdict;     // the line the console showed, without "PASS: " (not in the record)
    std::string lastScreen;  // as the test printed it
};

// What a finished run says of one pin pair: the JUnit report's case and the database's row.
enum class PairResult { Pass, Fail, Error, Skipped };

const char* outcomeName(Outcome outcome);   // PASS, FAIL, ERROR, ABORTED
const char* phaseName(Phase phase);         // low, high, none
const char* pairResultName(PairResult result);  // PASS, FAIL, ERROR, SKIPPED
// A failure belongs to the pair whose input failed; an error or an abort leaves every pair
// unjudged. `pair` indexes kOutputPins and kInputPins.
PairResult pairResult(const RunRecord& run, std::size_t pair);

// A new random UUID (version 4), such as 1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b.
std::wstring newRunId();

std::string recordJson(const RunRecord& run);
// The record a file holds, or nothing if it is not one (not JSON, a field missing or wrong).
std::optional<RunRecord> readRecord(std::string_view text);
