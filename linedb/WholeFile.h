// Files written whole or not at all: the record, the JUnit report, a spooled record. A reader
// that picks one up never finds half of it.
#pragma once

#include <optional>
#include <string>

// Writes `text` to `path` whole: a file beside it, flushed, then renamed over it. On failure
// returns the reason and leaves `path` as it was.
std::optional<std::string> writeWhole(const std::wstring& path, const std::string& text);

// The whole of a file, or nothing if it cannot be read.
std::optional<std::string> readWhole(const std::wstring& path);

// A path made full (GetFullPathNameW), or empty if it cannot be.
std::wstring fullPath(const std::wstring& path);
// The folder of a full path, with its trailing separator.
std::wstring folderOf(const std::wstring& path);
// A file that a program is asked to write: its full path, if its folder is there and the name is
// not a folder's; else nothing.
std::optional<std::wstring> outputFile(const std::wstring& text);
