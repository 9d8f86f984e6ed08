// Fills a line database with runs of known outcomes through the station's run store:
//   line_sample.exe counted|week CONNECTION
// for the line report's page check, its screenshot and CI (LineSample.h says which runs).
#include <cstdio>
#include <string>

#include "LineSample.h"
#include "ProcessEnd.h"

namespace {

int run(int argc, wchar_t** argv) {
    const std::wstring which = argc == 3 ? argv[1] : L"";
    if (which != L"counted" && which != L"week") {
        std::fprintf(stderr, "line_sample: usage: line_sample.exe counted|week CONNECTION\n");
        return 2;
    }
    const std::optional<std::string> failed = which == L"week" ? fillWeek(argv[2]) : fillCountedRuns(argv[2]);
    if (failed) {
        std::fprintf(stderr, "line_sample: %s\n", failed->c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return endProcess(run(argc, argv)); }
