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
