// The burn-in's figures of counts given as JSON, on standard input or in the file named, printed
// as the report's "burn_in" object: the tests hold them to R's survival package with it. With
// --html PAGE it also writes the report's page of a period whose burn-in figures are these (the
// rest of the page empty), which the page check opens in Chromium before the database's counts
// fill them.
//   {"groups": [{"value": "ST-01" or null, "cycles": [[cycle, failures, censored], ...]}, ...],
//    "passes": [[cycles_passed, runs], ...],
//    "places": [{"where": "FX-1", "runs": 120, "failures": {"GPI_12": 3, ...}}, ...]}
// Counts that are not a line's get one line on stderr and exit status 2, and nothing on stdout.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "BurnIn.h"
#include "Output.h"
#include "WholeFile.h"

namespace {

using Json = nlohmann::json;

std::optional<std::int64_t> whole(const Json& value) {
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(number);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// A list of whole numbers of the given length.
bool wholes(const Json& value, std::size_t size, std::int64_t* out) {
    if (!value.is_array() || value.size() != size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const std::optional<std::int64_t> number = whole(value[i]);
        if (!number) return false;
        out[i] = *number;
    }
    return true;
}

const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> read(const Json& in, line::BurnInCounts& counts) {
    if (!in.is_object()) return "the counts are not a JSON object";
    const Json* groups = member(in, "groups");
    const Json* passes = member(in, "passes");
    const Json* places = member(in, "places");
    if (!groups || !groups->is_array()) return "\"groups\" is not a list";
    if (!passes || !passes->is_array()) return "\"passes\" is not a list";
    if (!places || !places->is_array()) return "\"places\" is not a list";
    for (const Json& group : *groups) {
        const Json* value = group.is_object() ? member(group, "value") : nullptr;
        const Json* cycles = group.is_object() ? member(group, "cycles") : nullptr;
        if (!value || !(value->is_string() || value->is_null()) || !cycles || !cycles->is_array()) {
            return "a group is not {\"value\": text or null, \"cycles\": [...]}";
        }
        line::GroupCounts& out = counts.groups.emplace_back();
        if (value->is_string()) out.value = value->get<std::string>();
        for (const Json& cycle : *cycles) {
            std::int64_t numbers[3];
            if (!wholes(cycle, 3, numbers)) return "a group's cycle is not [cycle, failures, censored]";
            out.cycles.push_back({numbers[0], numbers[1], numbers[2]});
        }
    }
    for (const Json& pass : *passes) {
        std::int64_t numbers[2];
        if (!wholes(pass, 2, numbers)) return "a PASS count is not [cycles_passed, runs]";
        counts.passes.push_back({numbers[0], numbers[1]});
    }
    for (const Json& place : *places) {
        const Json* where = place.is_object() ? member(place, "where") : nullptr;
        const Json* runs = place.is_object() ? member(place, "runs") : nullptr;
        const Json* failures = place.is_object() ? member(place, "failures") : nullptr;
        const std::optional<std::int64_t> runCount = runs ? whole(*runs) : std::nullopt;
        if (!where || !where->is_string() || !runCount || !failures || !failures->is_object()) {
            return "a place is not {\"where\": text, \"runs\": count, \"failures\": {input: count}}";
        }
        line::PlaceCounts& out = counts.places.emplace_back();
        out.where = where->get<std::string>();
        out.runs = *runCount;
        for (const auto& [input, count] : failures->items()) {
            const std::optional<std::int64_t> number = whole(count);
            if (!number) return "place '" + out.where + "': failures at " + input + " are not a count";
            out.inputs.push_back({input, *number});
        }
    }
    return std::nullopt;
}

int refuse(const std::string& why) {
    std::fprintf(stderr, "burn_in_tool: %s\n", why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: burn_in_tool [--html PAGE] [COUNTS.json]";
    const char* page = nullptr;
    int next = 1;
    if (next < argc && std::string(argv[next]) == "--html") {
        if (next + 1 >= argc) return refuse(usage);
        page = argv[next + 1];
        next += 2;
    }
    if (argc - next > 1) return refuse(usage);
    std::FILE* file = next < argc ? std::fopen(argv[next], "rb") : stdin;
    if (!file) return refuse(std::string("cannot read ") + argv[next]);
    if (file == stdin) _setmode(_fileno(stdin), _O_BINARY);
    std::string text;
    char buffer[65536];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    if (file != stdin) std::fclose(file);
    if (failed) return refuse("the counts could not be read");

    const Json in = Json::parse(text, nullptr, false);
    if (in.is_discarded()) return refuse("the counts are not JSON");
    line::BurnInCounts counts;
    if (const std::optional<std::string> error = read(in, counts)) return refuse(*error);
    if (const std::optional<std::string> error = line::burnInCountsError(counts)) return refuse(*error);

    line::Figures figures;
    figures.burnIn = line::burnInFigures(counts);
    if (page) {
        // The path as Windows reads a narrow argument, in the machine's code page.
        std::wstring path(std::size_t(MultiByteToWideChar(CP_ACP, 0, page, -1, nullptr, 0)), L'\0');
        MultiByteToWideChar(CP_ACP, 0, page, -1, path.data(), int(path.size()));
        if (!path.empty()) path.pop_back();
        if (const std::optional<std::string> failure = writeWhole(path, line::pageHtml(figures, "burn_in_tool"))) {
            return refuse(*failure);
        }
    }
    const std::string out = line::burnInJson(figures.burnIn).dump(2) + "\n";
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
