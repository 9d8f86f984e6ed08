// Files written beside their place and renamed over it; files read whole.
#include "WholeFile.h"

#include <windows.h>

#include "UniqueHandle.h"

namespace {

// What is written is held until there is this much, then written out: the JSON of millions of
// boards goes out in pieces as its rows come, and is never held whole.
constexpr std::size_t kPiece = 1 << 20;

}  // namespace

// The file beside is path + ".part-" + process id (report.json from process 4120 goes to
// report.json.part-4120), so two processes never write one; CREATE_ALWAYS empties a stale one.
WholeFile::WholeFile(std::wstring path)
    : m_path(std::move(path)), m_temporary(m_path + L".part-" + std::to_wstring(GetCurrentProcessId())) {
    m_file.reset(CreateFileW(m_temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A failed create is only recorded: every later write and finish returns false at once.
    if (!m_file) fail("cannot create the file beside it");
    m_buffer.reserve(kPiece);
}

WholeFile::~WholeFile() {
    // Empty once finish has moved the file in place; else the handle is closed first, as a file
    // open without delete sharing cannot be deleted.
    if (m_temporary.empty()) return;  // in place
    m_file.reset();
    DeleteFileW(m_temporary.c_str());
}

bool WholeFile::fail(const char* what) {
    // Only the first failure is kept.
    if (m_failure.empty()) m_failure = std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
    return false;
}

bool WholeFile::flush() {
    if (!m_failure.empty()) return false;
    DWORD written = 0;
    if (!m_buffer.empty() && (!WriteFile(m_file.get(), m_buffer.data(), DWORD(m_buffer.size()), &written, nullptr) ||
                              written != m_buffer.size())) {
        return fail("cannot write it");
    }
    m_buffer.clear();
    return true;
}

bool WholeFile::write(const std::string& text) {
    if (!m_failure.empty()) return false;
    m_buffer += text;
    // At 1,048,575 bytes held nothing is written; one byte more writes the whole buffer in one
    // call.
    return m_buffer.size() < kPiece || flush();
}

bool WholeFile::finish() {
    if (!flush()) return false;
    if (!FlushFileBuffers(m_file.get())) return fail("cannot flush it");
    m_file.reset();
    // Flushed and closed before the rename: the handle, open without sharing, would stop the move.
    if (!MoveFileExW(m_temporary.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return fail("cannot put it in place");
    }
    m_temporary.clear();
    return true;
}

std::optional<std::string> writeWhole(const std::wstring& path, const std::string& text) {
    WholeFile file(path);
    if (file.write(text) && file.finish()) return std::nullopt;
    return file.failure();
}

std::optional<std::string> readWhole(const std::wstring& path) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    // More than 64 << 20 = 67,108,864 bytes is refused; an empty file gives an empty text, not
    // nothing.
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > (64 << 20)) return std::nullopt;
    std::string text(std::size_t(size.QuadPart), '\0');
    DWORD read = 0;
    if (!text.empty() && (!ReadFile(file.get(), text.data(), DWORD(text.size()), &read, nullptr) || read != text.size())) {
        return std::nullopt;
    }
    return text;
}

std::wstring fullPath(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::wstring full(size, L'\0');
    // The first call counts the terminating null, the second returns the length without it, so the
    // resize drops it.
    full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
    return full;
}

// With no separator, npos + 1 wraps to 0 and the folder is empty.
std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

std::optional<std::wstring> outputFile(const std::wstring& text) {
    const std::wstring full = text.empty() ? L"" : fullPath(text);
    // A path ending in a separator names a folder: "out\" gives nothing.
    if (full.empty() || full.back() == L'\\' || full.back() == L'/') return {};
    const DWORD folder = GetFileAttributesW(folderOf(full).c_str());
    const DWORD file = GetFileAttributesW(full.c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY)) return {};
    if (file != INVALID_FILE_ATTRIBUTES && (file & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return full;
}
