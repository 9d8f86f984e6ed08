/*
 * Writes text into a file beside the target, named after it plus the process id (so "a.json"
 * becomes "a.json.part-" and that id), and renames it over the target only in finish. The first
 * failure is kept in m_failure and makes every later write, flush and finish return false. Unless
 * finish succeeds, the destructor deletes the file beside it.
 */
#include "ReportFile.h"

#include <windows.h>

namespace line {

namespace {

// Writes go out in pieces of this size: a page or a JSON of millions of boards is never held whole.
constexpr std::size_t kPiece = 1 << 20;

}  // namespace

ReportFile::ReportFile(std::wstring path)
    : m_path(std::move(path)), m_temporary(m_path + L".part-" + std::to_wstring(GetCurrentProcessId())) {
    m_file.reset(CreateFileW(m_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file) fail("cannot create the file beside it");
    m_buffer.reserve(kPiece);
}

ReportFile::~ReportFile() {
    if (m_temporary.empty()) return;  // in place
    m_file.reset();
    DeleteFileW(m_temporary.c_str());
}

bool ReportFile::fail(const char* what) {
    if (m_failure.empty()) m_failure = std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
}

bool ReportFile::flush() {
    if (!m_failure.empty()) return false;
    DWORD written = 0;
    if (!m_buffer.empty() && (!WriteFile(m_file.get(), m_buffer.data(), DWORD(m_buffer.size()), &written, nullptr) ||
                              written != m_buffer.size())) {
        return fail("cannot write it");
    }
    m_buffer.clear();
    return true;
}

bool ReportFile::write(const std::string& text) {
    if (!m_failure.empty()) return false;
    m_buffer += text;
    // A buffer that reaches kPiece is written at once and whole: 900 KiB held plus 200 KiB given
    // goes out as one WriteFile of 1100 KiB.
    return m_buffer.size() < kPiece || flush();
}

bool ReportFile::finish() {
    if (!flush()) return false;
    if (!FlushFileBuffers(m_file.get())) return fail("cannot flush it");
    m_file.reset();
    if (!MoveFileExW(m_temporary.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail("cannot put it in place");
    }
    m_temporary.clear();
    return true;
}

}  // namespace line
