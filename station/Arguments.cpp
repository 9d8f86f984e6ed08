// The station's arguments, each checked before anything runs.
#include "Arguments.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "RunRecord.h"
#include "WholeFile.h"

namespace {

// A whole number, digits only, 1 to a billion.
std::optional<long> wholeNumber(const std::wstring& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of(L"0123456789") != std::wstring::npos) return {};
    const long long value = std::wcstoll(text.c_str(), nullptr, 10);
    if (value < 1 || value > 1000000000) return {};
    return long(value);
}

// Minutes as digits with an optional decimal part ("90", "0.5"), above 0, at most a year.
std::optional<double> minutesNumber(const std::wstring& text) {
    const std::size_t point = text.find(L'.');
    if (text.empty() || text.find_first_not_of(L"0123456789.") != std::wstring::npos ||
        (point != std::wstring::npos && (text.find(L'.', point + 1) != std::wstring::npos || point == 0 ||
                                         point + 1 == text.size()))) {
        return {};
    }
    const double value = std::wcstod(text.c_str(), nullptr);
    if (!(value > 0) || value > 525600) return {};
    return value;
}

}  // namespace

std::optional<std::string> parse(int argc, wchar_t** argv, Options& options) {
    std::vector<std::wstring> seen;
    for (int i = 1; i < argc; ++i) {
        const std::wstring name = argv[i];
        const std::string shown = utf8(name);
        const auto label = std::find_if(std::begin(kBoardLabels), std::end(kBoardLabels),
                                        [&](const BoardLabel& known) { return name == known.argument; });
        if (name != L"--cycles" && name != L"--minutes" && name != L"--board-id" && name != L"--junit" &&
            name != L"--record" && name != L"--database" && name != L"--upload" && label == std::end(kBoardLabels)) {
            return "unknown argument '" + shown + "'";
        }
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) return shown + " given twice";
        seen.push_back(name);
        if (name == L"--upload") {
            options.upload = true;
            continue;
        }
        if (i + 1 >= argc) return shown + " needs a value";
        const std::wstring value = argv[++i];
        const std::string shownValue = utf8(value);
        if (name == L"--cycles") {
            options.cycles = wholeNumber(value);
            if (!options.cycles) return "--cycles takes a whole number from 1 to 1000000000, not '" + shownValue + "'";
        } else if (name == L"--minutes") {
            options.minutes = minutesNumber(value);
            if (!options.minutes) return "--minutes takes a number of minutes above 0 (such as 90 or 0.5), not '" + shownValue + "'";
        } else if (name == L"--database") {
            if (value.empty()) return "--database takes an ODBC connection string that is not empty";
            options.database = value;  // never echoed: it may hold a password
        } else if (name == L"--board-id" || label != std::end(kBoardLabels)) {
            if (value.empty()) return shown + " takes a text that is not empty";
            (label != std::end(kBoardLabels) ? options.labels.*label->value : options.boardId) = value;
        } else {
            const std::optional<std::wstring> file = outputFile(value);
            if (!file) return shown + " takes a file in a folder that exists, not '" + shownValue + "'";
            (name == L"--junit" ? options.junit : options.record) = *file;
        }
    }
    if (options.upload && seen.size() > (options.database ? 2u : 1u)) return "--upload runs no burn-in: it takes only --database";
    return std::nullopt;
}

