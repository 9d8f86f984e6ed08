// A report's file written as its figures come, however long it grows, and there whole or not at
// all: the text goes to a file beside it, which is renamed over it once complete. Unfinished (the
// database failed half way, a write failed), the file beside it is removed and the place is as it was.
#pragma once

#include <optional>
#include <string>

#include "UniqueHandle.h"

namespace line {

class ReportFile {
public:
    explicit ReportFile(std::wstring path);
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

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

}  // namespace line
