// Files written whole or not at all: the record, the JUnit report, a spooled record, the line's
// report and its page. A reader that picks one up never finds half of it: the text goes to a file
// beside it, flushed, then renamed over it.
//
// For example, given const std::wstring& path, const std::vector<std::string>& pieces:
//   WholeFile json(path);                       // the file beside it, made now
//   for (const std::string& piece : pieces) {   // as the figures come, however long it grows
//       if (!json.write(piece)) break;
//   }
//   if (!json.finish()) std::puts(json.failure().c_str());  // "cannot write it (error 112)"
#pragma once

#include <optional>
#include <string>

#include "UniqueHandle.h"

// A file written in pieces and put in place once complete. Unfinished (what it was fed failed half
// way, a write failed), the file beside it is removed and the place is as it was.
class WholeFile {
public:
    explicit WholeFile(std::wstring path);
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // False once a write has failed; failure() then says why.
    bool write(const std::string& text);
    // Puts the file in place; false if it could not be.
    bool finish();
    const std::string& failure() const { return m_failure; }

private:
    bool flush();
    bool fail(const char* what);

    std::wstring m_path, m_temporary;
    UniqueFileHandle m_file;
    std::string m_buffer;
    std::string m_failure;
};

// Writes `text` to `path` whole, as one WholeFile. On failure returns the reason and leaves `path`
// as it was.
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
