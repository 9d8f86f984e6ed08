// The one reader of the process's environment, which every program of the kit reads its
// settings through, and the setting the station and the line's programs share: the line's
// database.
//
// For example:
//   const std::wstring spool = environmentVariable(L"KOVRA5120_SPOOL");  // empty: not set
//   const std::wstring board = environmentVariable(L"KOVRA5120_SIM_BOARD", 260);  // none longer than a path
//   const std::optional<std::wstring> database = databaseFromEnvironment();  // nothing: not set, or empty
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The value of an environment variable, whole; empty where it is not set, or is longer than
// `longest` characters (a path a program could not open is taken as none given).
std::wstring environmentVariable(const wchar_t* name, std::size_t longest = std::wstring::npos);

// The variable that names the line's database where --database does not, so that a password
// need not stand on a command line. The station and the line's programs read the same one.
inline constexpr wchar_t kDatabaseVariable[] = L"KOVRA5120_DATABASE";
// Its value, or nothing where it is not set or empty.
std::optional<std::wstring> databaseFromEnvironment();
