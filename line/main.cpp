// KOVRA5120_GPIO_Line: the line's report from the line's database, and the upload of records
// that stations could not log. One thread, as the kit's other programs.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Arguments.h"
#include "Output.h"

namespace {

constexpr int kDone = 0, kBad = 2;

int fail(const std::string& what) {
    std::fprintf(stderr, "KOVRA5120_GPIO_Line: %s\n", what.c_str());
    return kBad;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    line::Arguments arguments;
    if (const std::optional<std::string> wrong = line::parseArguments(std::vector<std::wstring>(argv + 1, argv + argc), arguments)) {
        return fail(*wrong + " (usage: " + line::kUsage + ")");
    }
    line::Figures figures;
    figures.period = {arguments.since, arguments.until};
    std::fputs(line::summaryText(figures).c_str(), stdout);
    return kDone;
}
