#include "Report.h"

#include <cstdio>

#include "GpioPin.h"
#include "PinLabel.h"
#include "UniqueHandle.h"
#include "version.h"

namespace {

constexpr char kKitVersion[] = KOVRA_KIT_VERSION;

std::string isoTime(const SYSTEMTIME& time) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", time.wYear, time.wMonth, time.wDay,
                  time.wHour, time.wMinute, time.wSecond);
    return text;
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);  // UTF-8 passes as it is
            }
        }
    }
    return out + "\"";
}

// XML text and attribute values alike. CR and LF as references, so that a reader keeps them
// (a parser folds a bare CR LF into LF, and a line break in an attribute into a space); the
// other control characters XML 1.0 cannot carry at all.
std::string xmlText(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\r': out += "&#13;"; break;
        case '\n': out += "&#10;"; break;
        case '\t': out += "&#9;"; break;
        default: out += c < 0x20 ? '?' : char(c);
        }
    }
    return out;
}

std::string number(double value, const char* format) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Pass: return "PASS";
    case Outcome::Fail: return "FAIL";
    case Outcome::Error: return "ERROR";
    case Outcome::Aborted: break;
    }
    return "ABORTED";
}

const char* phaseName(Phase phase) { return phase == Phase::Low ? "low" : phase == Phase::High ? "high" : "none"; }

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::string recordJson(const RunRecord& run) {
    std::string failure = "null";
    if (run.failure) {
        failure = "{\"cycle\": " + std::to_string(run.failure->cycle) + ", \"phase\": " +
                  jsonString(phaseName(run.failure->phase)) + ", \"input\": " + jsonString(pinLabel(GPI, std::uint8_t(run.failure->input))) +
                  ", \"byte\": " + std::to_string(run.failure->byte) + "}";
    }
    const bool hasReason = run.outcome == Outcome::Error || run.outcome == Outcome::Aborted;
    return "{\n"
           "  \"board_id\": " + jsonString(utf8(run.boardId)) + ",\n"
           "  \"station\": " + jsonString(utf8(run.station)) + ",\n"
           "  \"kit_version\": " + jsonString(kKitVersion) + ",\n"
           "  \"start\": " + jsonString(isoTime(run.start)) + ",\n"
           "  \"end\": " + jsonString(isoTime(run.end)) + ",\n"
           "  \"outcome\": " + jsonString(outcomeName(run.outcome)) + ",\n"
           "  \"cycles_passed\": " + std::to_string(run.cyclesPassed) + ",\n"
           "  \"failure\": " + failure + ",\n"
           "  \"reason\": " + (hasReason ? jsonString(run.reason) : "null") + ",\n"
           "  \"last_screen\": " + jsonString(run.lastScreen) + "\n"
           "}\n";
}

// One suite for the run, one case per pin pair. A failure belongs to the pair whose input
// failed; an error or an abort leaves every pair unjudged, so each case carries it.
std::string junitXml(const RunRecord& run) {
    const std::string time = number(run.seconds, "%.3f");
    const bool error = run.outcome == Outcome::Error, aborted = run.outcome == Outcome::Aborted;
    const std::string message = xmlText(std::string(outcomeName(run.outcome)) + ": " + run.verdict);
    std::string cases;
    int failures = 0;
    for (std::size_t pair = 0; pair < kPinPairCount; ++pair) {
        const GpioPin& output = kOutputPins[pair];
        const GpioPin& input = kInputPins[pair];
        cases += "    <testcase classname=\"KOVRA-5120.loopback\" name=\"" + xmlText(pinLabel(output) + " -> " + pinLabel(input)) +
                 "\" time=\"" + time + "\"";
        if (run.failure && run.failure->input == input.pin) {
            ++failures;
            cases += ">\n      <failure type=\"FAIL\" message=\"" + message + "\"/>\n    </testcase>\n";
        } else if (error) {
            cases += ">\n      <error type=\"ERROR\" message=\"" + message + "\"/>\n    </testcase>\n";
        } else if (aborted) {
            cases += ">\n      <skipped message=\"" + message + "\"/>\n    </testcase>\n";
        } else {
            cases += "/>\n";
        }
    }
    const std::string counts = "tests=\"" + std::to_string(kPinPairCount) + "\" failures=\"" + std::to_string(failures) +
                               "\" errors=\"" + std::to_string(error ? kPinPairCount : 0) + "\" skipped=\"" +
                               std::to_string(aborted ? kPinPairCount : 0) + "\"";
    std::string timestamp = isoTime(run.start);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<testsuites name=\"KOVRA-5120 GPIO burn-in\" " + counts + " time=\"" + time + "\">\n"
           "  <testsuite name=\"KOVRA-5120 loopback on " + xmlText(utf8(run.boardId)) + "\" " + counts +
           " hostname=\"" + xmlText(utf8(run.station)) + "\" timestamp=\"" + timestamp + "\" time=\"" + time + "\">\n"
           "    <properties>\n"
           "      <property name=\"board_id\" value=\"" + xmlText(utf8(run.boardId)) + "\"/>\n"
           "      <property name=\"kit_version\" value=\"" + std::string(kKitVersion) + "\"/>\n"
           "      <property name=\"outcome\" value=\"" + outcomeName(run.outcome) + "\"/>\n"
           "      <property name=\"cycles_passed\" value=\"" + std::to_string(run.cyclesPassed) + "\"/>\n"
           "    </properties>\n" +
           cases +
           "    <system-out>" + xmlText(run.lastScreen) + "</system-out>\n"
           "  </testsuite>\n"
           "</testsuites>\n";
}

std::optional<std::string> writeWhole(const std::wstring& path, const std::string& text) {
    const std::wstring temporary = path + L".part-" + std::to_wstring(GetCurrentProcessId());
    const auto failed = [&](const char* what) -> std::optional<std::string> {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        return std::string(what) + " (error " + std::to_string(error) + ")";
    };
    {
        UniqueFileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return failed("cannot create the file beside it");
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), DWORD(text.size()), &written, nullptr) || written != text.size()) {
            file.reset();
            return failed("cannot write it");
        }
        if (!FlushFileBuffers(file.get())) {
            file.reset();
            return failed("cannot flush it");
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return failed("cannot put it in place");
    }
    return std::nullopt;
}
