// The JUnit report of a run: one suite, one case per pin pair, its texts escaped for XML.
#include "Report.h"

#include <cstdio>

#include "GpioPin.h"
#include "PinLabel.h"
#include "Text.h"

namespace {

// Every value taken from the run passes through here before it goes into an attribute or element
// text.
std::string xmlText(std::string_view text) { return markupText(text, Markup::Xml); }

// Formats one double into 32 bytes. For example, 12.5 with "%.3f" gives "12.500".
std::string number(double value, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// One suite for the run, one case per pin pair, each judged as pairResult() judges it.
std::string junitXml(const RunRecord& run) {
    // The run's whole time goes on every case, on the suite, and on the suites.
    const std::string time = number(run.seconds, "%.3f");
    const bool error = run.outcome == Outcome::Error, aborted = run.outcome == Outcome::Aborted;
    // One message, the outcome's name and then the verdict, serves every case that did not pass.
    const std::string message = xmlText(std::string(outcomeName(run.outcome)) + ": " + run.verdict);
    std::string cases;
    int failures = 0;
    for (std::size_t pair = 0; pair < kPinPairCount; ++pair) {
        const GpioPin& output = kOutputPins[pair];
        const GpioPin& input = kInputPins[pair];
        cases += "    <testcase classname=\"KOVRA-5120.loopback\" name=\"" + xmlText(pinLabel(output) + " -> " + pinLabel(input)) +
                 "\" time=\"" + time + "\"";
        // A passing case closes itself. The other results each add a child element, and only Fail
        // is counted in failures.
        switch (pairResult(run, pair)) {
        case PairResult::Fail:
            ++failures;
            cases += ">\n      <failure type=\"FAIL\" message=\"" + message + "\"/>\n    </testcase>\n";
            break;
        case PairResult::Error:
            cases += ">\n      <error type=\"ERROR\" message=\"" + message + "\"/>\n    </testcase>\n";
            break;
        case PairResult::Skipped:
            cases += ">\n      <skipped message=\"" + message + "\"/>\n    </testcase>\n";
            break;
        case PairResult::Pass:
            cases += "/>\n";
            break;
        }
    }
    // failures counts only the cases that pairResult judged Fail. errors and skipped follow the
    // outcome alone: an Error run reports every pair as an error, and an Aborted run reports every
    // pair as skipped.
    const std::string counts = "tests=\"" + std::to_string(kPinPairCount) + "\" failures=\"" + std::to_string(failures) +
                               "\" errors=\"" + std::to_string(error ? kPinPairCount : 0) + "\" skipped=\"" +
                               std::to_string(aborted ? kPinPairCount : 0) + "\"";
    std::string timestamp = isoTime(run.start);
    std::string labels;
    // Each BoardLabel points at an optional field of run.labels, and only the labels the run has
    // become properties.
    for (const BoardLabel& label : kBoardLabels) {
        if (const std::optional<std::wstring>& value = run.labels.*label.value) {
            labels += "      <property name=\"" + std::string(label.name) + "\" value=\"" + xmlText(utf8(*value)) + "\"/>\n";
        }
    }
    // system-out carries the test's last screen as it printed it, escaped for XML.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<testsuites name=\"KOVRA-5120 GPIO burn-in\" " + counts + " time=\"" + time + "\">\n"
           "  <testsuite name=\"KOVRA-5120 loopback on " + xmlText(utf8(run.boardId)) + "\" " + counts +
           " hostname=\"" + xmlText(utf8(run.station)) + "\" timestamp=\"" + timestamp + "\" time=\"" + time + "\">\n"
           "    <properties>\n"
           "      <property name=\"run_id\" value=\"" + utf8(run.runId) + "\"/>\n"
           "      <property name=\"board_id\" value=\"" + xmlText(utf8(run.boardId)) + "\"/>\n" + labels +
           "      <property name=\"kit_version\" value=\"" + xmlText(run.kitVersion) + "\"/>\n"
           "      <property name=\"outcome\" value=\"" + outcomeName(run.outcome) + "\"/>\n"
           "      <property name=\"cycles_passed\" value=\"" + std::to_string(run.cyclesPassed) + "\"/>\n"
           "    </properties>\n" +
           cases +
           "    <system-out>" + xmlText(run.lastScreen) + "</system-out>\n"
           "  </testsuite>\n"
           "</testsuites>\n";
}
