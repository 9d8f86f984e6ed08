// The parts of the command-line layer that are the same whatever a program's options set: the
// words of its refusals and the layout of its usage and help.
#include "CommandLine.h"

#include <windows.h>

namespace cli {

std::string narrow(std::wstring_view text) {
    std::string result(text.size() * 3, '\0');
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), int(result.size()), nullptr, nullptr);
    result.resize(size > 0 ? std::size_t(size) : 0);
    return result;
}

std::string takes(std::string_view what, std::wstring_view value) {
    return "takes " + std::string(what) + ", not '" + narrow(value) + "'";
}

std::string oneOf(std::span<const std::string> names) {
    std::string listed;
    for (std::size_t i = 0; i < names.size(); ++i) {
        listed += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return listed;
}

Problem text(const std::wstring& value, std::optional<std::wstring>& into, std::string_view what) {
    std::wstring given;
    if (Problem problem = cli::text(value, given, what)) return problem;
    into = std::move(given);
    return std::nullopt;
}

Problem text(const std::wstring& value, std::wstring& into, std::string_view what) {
    if (value.empty()) return "takes " + std::string(what) + " that is not empty";
    into = value;
    return std::nullopt;
}

namespace detail {

std::string shown(std::wstring_view name, std::string_view value, bool optional) {
    std::string made = optional ? "[" : "";
    made += narrow(name);
    if (!value.empty()) made.append(" ").append(value);
    if (optional) made += ']';
    return made;
}

Problem unknown(std::wstring_view word, std::string_view where) {
    return "unknown argument '" + narrow(word) + "'" + std::string(where);
}

Problem named(std::wstring_view name, const Problem& problem) { return narrow(name) + " " + *problem; }

std::string helpLine(std::string shown, std::string_view help) {
    // The help lines start in one column, as far in as the usual option and value.
    constexpr std::size_t kColumn = 28;
    shown.insert(0, "  ");
    shown.resize(std::max(shown.size() + 2, kColumn), ' ');
    return shown + std::string(help) + "\n";
}

}  // namespace detail
}  // namespace cli
