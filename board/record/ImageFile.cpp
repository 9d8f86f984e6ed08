// Small files read and written whole under a lock, checked by their marker, version and checksum;
// and the opening of a file where an elevated program may write.
#include "ImageFile.h"

#include <algorithm>
#include <memory>

namespace board {

// Every named problem returns inside the switch; the last line is reached only for a value outside
// the enumerators.
const char* describe(FileProblem problem) {
    switch (problem) {
        case FileProblem::None: return "ok";
        case FileProblem::Missing: return "no board file (run 'kovra reset' to make one)";
        case FileProblem::Empty: return "board file is empty";
        case FileProblem::Truncated: return "board file is truncated";
        case FileProblem::NotABoard: return "not a simulated board file (bad size, marker or checksum)";
        case FileProblem::CannotOpen: return "cannot open board file";
        case FileProblem::CannotWrite: return "cannot write board file";
    }
    return "unknown problem";
}

// Only whole 4-byte words count: for size 6 the loop runs once and the last two bytes are left
// out, and size 0 returns the starting value unchanged. memcpy lets the bytes sit unaligned.
std::uint32_t checksum(const void* words, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    const auto* bytes = static_cast<const unsigned char*>(words);
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        std::uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        hash = (hash ^ word) * 16777619u;
    }
    return hash;
}

namespace {

// Refuses what the handle names if it is a link of any kind; a directory only where one is wanted.
bool plainFile(HANDLE file, bool folder) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) return false;
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    if (bool(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != folder) return false;
    // Only a file's link count is checked: a second hard link makes it 2, which is refused.
    return folder || information.nNumberOfLinks == 1;
}

}  // namespace

UniqueFileHandle openUnlinked(const std::wstring& path, DWORD access, DWORD share, DWORD disposition) {
    // FILE_READ_ATTRIBUTES is added whatever access is asked, so plainFile can query the handle;
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so its reparse
    // attribute shows.
    UniqueFileHandle file(CreateFileW(path.c_str(), access | FILE_READ_ATTRIBUTES, share, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file && !plainFile(file.get(), false)) {
        file.reset();
        // Set after the reset, so that this is the error the caller reads for a refused file.
        SetLastError(ERROR_CANT_ACCESS_FILE);
    }
    return file;
}

UniqueFileHandle openUnlinkedFolder(const std::wstring& path) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW return a handle to a directory.
    UniqueFileHandle folder(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (folder && !plainFile(folder.get(), true)) {
        folder.reset();
        SetLastError(ERROR_CANT_ACCESS_FILE);
    }
    return folder;
}

bool readOnlyFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A path whose attributes cannot be read, a missing one for instance, counts as not read-only,
    // so opening it reports the real error.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

ImageFile::ImageFile(const std::wstring& path, Create create, Access access) {
    const DWORD disposition = create == Create::IfMissing ? OPEN_ALWAYS : OPEN_EXISTING;
    const auto open = [&](DWORD rights, DWORD how) {
        return UniqueFileHandle(CreateFileW(path.c_str(), rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, how,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    };
    // The read-write attempt is skipped for Look and for a file marked read-only; m_writable comes
    // from that attempt alone, so the read-only fallback below leaves it false.
    const bool readOnly = access == Access::Look || readOnlyFile(path);
    if (!readOnly) m_file = open(GENERIC_READ | GENERIC_WRITE, disposition);
    m_writable = bool(m_file);
    // A read-only file can still be looked at.
    if (!m_file && (readOnly || GetLastError() == ERROR_ACCESS_DENIED)) m_file = open(GENERIC_READ, OPEN_EXISTING);
    if (!m_file) {
        const DWORD error = GetLastError();
        m_openProblem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileProblem::Missing
                                                                                        : FileProblem::CannotOpen;
    }
}

ImageFile::Lock::Lock(const ImageFile& file) : m_file(file.m_file.get()) {
    if (!m_file) return;
    OVERLAPPED whole{};
    // MAXDWORD in both halves from offset 0 covers the file however long it grows. The call waits
    // until the lock is granted; on failure the handle is dropped so the destructor unlocks
    // nothing.
    if (!LockFileEx(m_file, file.m_writable ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &whole)) {
        m_file = nullptr;
    }
}

ImageFile::Lock::~Lock() {
    if (!m_file) return;
    OVERLAPPED whole{};
    UnlockFileEx(m_file, 0, MAXDWORD, MAXDWORD, &whole);
}

FileProblem ImageFile::read(void* image, std::size_t size, const FileKind& kind) const {
    if (m_openProblem != FileProblem::None) return m_openProblem;
    // One byte more than an image, to tell a longer file from one.
    const std::unique_ptr<char[]> buffer(new char[size + 1]);
    DWORD got = 0;
    OVERLAPPED start{};
    // The OVERLAPPED offset of zero reads from the start of the file wherever the file pointer is.
    if (!ReadFile(m_file.get(), buffer.get(), DWORD(size + 1), &got, &start)) {
        // Reading from offset 0 of an empty file reports the end of the file.
        if (GetLastError() != ERROR_HANDLE_EOF) return FileProblem::CannotOpen;
        got = 0;
    }
    if (got == 0) return FileProblem::Empty;
    // A short file is Truncated when its bytes agree with the marker as far as they reach: with a
    // 100-byte image, a 40-byte file starting with the marker, or 3 bytes matching its first
    // three, is Truncated.
    if (got < size) {
        return std::memcmp(buffer.get(), kind.marker, std::min<std::size_t>(got, sizeof kind.marker)) == 0
                   ? FileProblem::Truncated
                   : FileProblem::NotABoard;
    }
    if (got != size) return FileProblem::NotABoard;
    FileKind found;
    std::memcpy(&found, buffer.get(), sizeof found);
    std::uint32_t stored;
    std::memcpy(&stored, buffer.get() + size - sizeof stored, sizeof stored);
    const std::size_t payload = size - sizeof found - sizeof stored;
    if (std::memcmp(found.marker, kind.marker, sizeof kind.marker) != 0 || found.version != kind.version ||
        stored != checksum(buffer.get() + sizeof found, payload)) {
        return FileProblem::NotABoard;
    }
    // Copied only after every check, so a failing read leaves the caller's buffer as it was.
    std::memcpy(image, buffer.get(), size);
    return FileProblem::None;
}

FileProblem ImageFile::write(const void* image, std::size_t size) const {
    if (m_openProblem != FileProblem::None) return m_openProblem;
    if (!m_writable) return FileProblem::CannotWrite;
    DWORD written = 0;
    OVERLAPPED start{};
    if (!WriteFile(m_file.get(), image, DWORD(size), &written, &start) || written != size) {
        return FileProblem::CannotWrite;
    }
    LARGE_INTEGER end{};
    end.QuadPart = LONGLONG(size);
    SetFilePointerEx(m_file.get(), end, nullptr, FILE_BEGIN);
    // SetEndOfFile cuts at the file pointer, hence the move to size first; otherwise a longer
    // older file keeps its tail, and read then sees size + 1 bytes and reports NotABoard.
    SetEndOfFile(m_file.get());
    return FileProblem::None;
}

}  // namespace board
