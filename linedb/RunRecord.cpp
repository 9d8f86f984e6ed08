// The run record as JSON with nlohmann-json, both ways; the names of outcomes, phases and pair
// results that the record, the JUnit report and the database share.
#include "RunRecord.h"

#include <rpc.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "PinLabel.h"

namespace {

using Json = nlohmann::ordered_json;  // the fields in the order a person reads them

// The input's pin number from its label, "GPI_14" -> 14; nothing for a pin off the map.
std::optional<int> inputPin(const std::string& label) {
    // Each input pin's label is built by pinLabel and compared whole, and the first match gives
    // the pin; a label for no pin in kInputPins makes readRecord refuse the whole record.
    for (const GpioPin& input : kInputPins) {
        if (pinLabel(input) == label) return input.pin;
    }
    return std::nullopt;
}

// Only the two phases a failure can be in are read back: phaseName writes "none" for any other
// phase, and a record carrying "none" is refused.
std::optional<Phase> phaseNamed(const std::string& name) {
    if (name == "low") return Phase::Low;
    if (name == "high") return Phase::High;
    return std::nullopt;
}

// Names come from outcomeName itself, so what is read matches what recordJson wrote; an outcome
// missing from this list could be written but never read back.
std::optional<Outcome> outcomeNamed(const std::string& name) {
    for (Outcome outcome : {Outcome::Pass, Outcome::Fail, Outcome::Error, Outcome::Aborted}) {
        if (name == outcomeName(outcome)) return outcome;
    }
    return std::nullopt;
}

// The value of a whole number that fits an int, or nothing.
std::optional<int> wholeNumber(const Json& value) {
    // Floats such as 3.0 are refused, even when whole.
    if (!value.is_number_integer()) return std::nullopt;
    const long long number = value.get<long long>();
    // Only 0 to 2147483647 passes: a stored -1 yields nothing here, which is why the failure's
    // byte is checked for kNoByte first.
    if (number < 0 || number > 0x7fffffff) return std::nullopt;
    return int(number);
}

}  // namespace

// The enum's value is the index, so kOutcomeNames must list the names in Outcome's order.
const char* outcomeName(Outcome outcome) {
    // cppcheck takes the element of this constexpr array of names for an integer
    // cppcheck-suppress CastIntegerToAddressAtReturn
    return kOutcomeNames[std::size_t(outcome)];
}

const char* phaseName(Phase phase) { return phase == Phase::Low ? "low" : phase == Phase::High ? "high" : "none"; }

// Skipped, and any value outside the four cases, leaves the switch and gets "SKIPPED".
const char* pairResultName(PairResult result) {
    switch (result) {
    case PairResult::Pass: return "PASS";
    case PairResult::Fail: return "FAIL";
    case PairResult::Error: return "ERROR";
    case PairResult::Skipped: break;
    }
    return "SKIPPED";
}

// The order matters: a failure on this pair's input makes it Fail even when the run ended in Error
// or Aborted. For example, a failure on pair 2's pin in an Error run makes pair 2 Fail and every
// other pair Error. `pair` indexes kInputPins, so it must be below that array's size.
PairResult pairResult(const RunRecord& run, std::size_t pair) {
    if (run.failure && run.failure->input == kInputPins[pair].pin) return PairResult::Fail;
    if (run.outcome == Outcome::Error) return PairResult::Error;
    if (run.outcome == Outcome::Aborted) return PairResult::Skipped;
    return PairResult::Pass;
}

std::wstring newRunId() {
    UUID id{};
    UuidCreate(&id);  // random (version 4) on every Windows since 2000
    wchar_t text[40];
    // The 16 bytes are written in the 8-4-4-4-12 grouping as lower-case hex: 36 characters and the
    // terminator fit in 40.
    std::swprintf(text, 40, L"%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned long>(id.Data1),
                  id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                  id.Data4[6], id.Data4[7]);
    return text;
}

// "failure" is always written, as null when there is none, because readRecord refuses a record
// without that key.
std::string recordJson(const RunRecord& run) {
    Json failure = nullptr;
    if (run.failure) {
        failure = Json{{"cycle", run.failure->cycle},
                       {"phase", phaseName(run.failure->phase)},
                       {"input", pinLabel(GPI, std::uint8_t(run.failure->input))},
                       {"byte", run.failure->byte}};
    }
    // A reason is kept only for Error and Aborted; for Pass and Fail it is written as null,
    // whatever run.reason holds.
    const bool hasReason = run.outcome == Outcome::Error || run.outcome == Outcome::Aborted;
    Json record = {
        {"run_id", utf8(run.runId)},
        {"board_id", utf8(run.boardId)},
    };
    // ordered_json keeps insertion order, so the labels sit between board_id and station, and
    // update appends the remaining fields after them.
    for (const BoardLabel& label : kBoardLabels) {
        const std::optional<std::wstring>& value = run.labels.*label.value;
        record[label.name] = value ? Json(utf8(*value)) : Json(nullptr);
    }
    record.update(Json{
        {"station", utf8(run.station)},
        {"kit_version", run.kitVersion},
        {"start", isoTime(run.start)},
        {"end", isoTime(run.end)},
        {"outcome", outcomeName(run.outcome)},
        {"cycles_passed", run.cyclesPassed},
        {"planned_cycles", run.plannedCycles ? Json(*run.plannedCycles) : Json(nullptr)},
        {"planned_minutes", run.plannedMinutes ? Json(*run.plannedMinutes) : Json(nullptr)},
        {"failure", failure},
        {"reason", hasReason ? Json(run.reason) : Json(nullptr)},
        {"last_screen", run.lastScreen},
    });
    // A screen is what the test printed; bytes that are no UTF-8 become U+FFFD, never a stop.
    return record.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<RunRecord> readRecord(std::string_view text) {
    // Without exceptions, malformed text comes back as a discarded value rather than throwing.
    const Json record = Json::parse(text, nullptr, false);
    if (record.is_discarded() || !record.is_object()) return std::nullopt;
    // Gives the named field's string, or null when the field is missing or is not a string.
    const auto text_ = [&](const char* name) -> const std::string* {
        const auto field = record.find(name);
        return field != record.end() && field->is_string() ? field->get_ptr<const std::string*>() : nullptr;
    };
    const std::string *runId = text_("run_id"), *boardId = text_("board_id"), *station = text_("station"),
                      *kitVersion = text_("kit_version"), *start = text_("start"), *end = text_("end"),
                      *outcome = text_("outcome"), *lastScreen = text_("last_screen");
    // Only run_id must be non-empty; the other text fields may be empty strings.
    if (!runId || runId->empty() || !boardId || !station || !kitVersion || !start || !end || !outcome || !lastScreen) {
        return std::nullopt;
    }
    RunRecord run;
    run.runId = wide(*runId);
    run.boardId = wide(*boardId);
    run.station = wide(*station);
    run.kitVersion = *kitVersion;
    run.lastScreen = *lastScreen;
    for (const BoardLabel& label : kBoardLabels) {
        const auto field = record.find(label.name);
        if (field == record.end() || field->is_null()) continue;
        // A label may be missing or null and stays unset, but one that is present must be a
        // non-empty string.
        if (!field->is_string() || field->get_ptr<const std::string*>()->empty()) return std::nullopt;
        run.labels.*label.value = wide(*field->get_ptr<const std::string*>());
    }
    const std::optional<SYSTEMTIME> started = readIsoTime(*start), ended = readIsoTime(*end);
    const std::optional<Outcome> outcomeRead = outcomeNamed(*outcome);
    // operator[] on a const json with a missing key is not allowed, so the key is checked with
    // contains first.
    const std::optional<int> passed = record.contains("cycles_passed") ? wholeNumber(record["cycles_passed"]) : std::nullopt;
    if (!started || !ended || !outcomeRead || !passed) return std::nullopt;
    run.start = *started;
    run.end = *ended;
    run.outcome = *outcomeRead;
    run.cyclesPassed = *passed;
    // Each planned bound is optional; when present it must be a whole number above zero, so 0 or
    // 2.5 refuses the record.
    for (const auto& [name, planned] : {std::pair{"planned_cycles", &RunRecord::plannedCycles}, std::pair{"planned_minutes", &RunRecord::plannedMinutes}}) {
        const auto field = record.find(name);
        if (field == record.end() || field->is_null()) continue;
        const std::optional<int> number = wholeNumber(*field);
        if (!number || *number == 0) return std::nullopt;
        run.*planned = *number;
    }

    const auto failure = record.find("failure");
    if (failure == record.end()) return std::nullopt;
    if (!failure->is_null()) {
        // Every key is checked before (*failure)[...] reads it, for the same const operator[]
        // reason.
        if (!failure->is_object() || !failure->contains("cycle") || !failure->contains("phase") ||
            !failure->contains("input") || !failure->contains("byte") || !(*failure)["phase"].is_string() ||
            !(*failure)["input"].is_string()) {
            return std::nullopt;
        }
        const std::optional<int> cycle = wholeNumber((*failure)["cycle"]);
        // A failing read that stored nothing is -1 (LoopbackFailure::byte), else a byte.
        const Json& stored = (*failure)["byte"];
        // kNoByte is let through before wholeNumber would refuse it as negative; any other value
        // must lie in 0..255, so 300 passes wholeNumber but is refused below.
        const std::optional<int> byte = stored.is_number_integer() && stored.get<long long>() == kNoByte ? kNoByte : wholeNumber(stored);
        const std::optional<Phase> phase = phaseNamed((*failure)["phase"].get<std::string>());
        const std::optional<int> input = inputPin((*failure)["input"].get<std::string>());
        if (!cycle || !byte || *byte > 255 || !phase || !input) return std::nullopt;
        run.failure = LoopbackFailure{*cycle, *phase, *input, *byte};
    }
    const auto reason = record.find("reason");
    // "reason" must be present and be either null or a string.
    if (reason == record.end() || !(reason->is_null() || reason->is_string())) return std::nullopt;
    if (reason->is_string()) run.reason = reason->get<std::string>();
    return run;
}
