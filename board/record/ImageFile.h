// A small file that is read and written whole under a lock: a marker and format version, a
// fixed-size payload, and a checksum. The simulated board's state file is one. Beside it, how a
// file where an elevated program writes is opened (the tracer's trace and monitor).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "UniqueHandle.h"

namespace board {

enum class FileProblem {
    None,
    Missing,
    Empty,
    Truncated,
    NotABoard,     // wrong size, marker, version or checksum
    CannotOpen,
    CannotWrite,
};
const char* describe(FileProblem problem);

// What a file of a kind starts with; a file of another version is not one of that kind.
struct FileKind {
    char marker[8];
    std::uint32_t version;
};

// FNV-1a over 32-bit words.
std::uint32_t checksum(const void* words, std::size_t size);

// Opens a file where an elevated program writes: a symbolic link, junction or other reparse
// point is refused and not followed, and so is a file with a second hard link, so no one can
// steer the write to another file. Null (with the last error set) if refused or not opened.
UniqueFileHandle openUnlinked(const std::wstring& path, DWORD access, DWORD share, DWORD disposition);
// Whether the file carries the read-only attribute. Such a file stays unwritten even for a user
// who could write it anyway (root under Wine), as it does for everyone on Windows.
bool readOnlyFile(const std::wstring& path);
// Opens a folder to write in, refusing a reparse point. While the handle is open, the folder
// cannot be renamed or deleted (no FILE_SHARE_DELETE), so it cannot be swapped for a link.
UniqueFileHandle openUnlinkedFolder(const std::wstring& path);

class ImageFile {
public:
    enum class Create { IfMissing, Never };
    // Look: read only, under a shared lock, so a watcher holds up no one but a writer, briefly.
    enum class Access { Change, Look };

    ImageFile(const std::wstring& path, Create create, Access access);

    FileProblem openProblem() const { return m_openProblem; }
    bool writable() const { return m_writable; }

    // The whole file locked (exclusively when writable) for the life of this object.
    class Lock {
    public:
        explicit Lock(const ImageFile& file);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        HANDLE m_file;
    };

    // Reads the payload; on any problem `payload` is left value-initialised and the problem returned.
    template <typename Payload>
    FileProblem load(const FileKind& kind, Payload& payload) const {
        Image<Payload> image;
        payload = Payload{};
        const FileProblem problem = read(&image, sizeof image, kind);
        if (problem == FileProblem::None) payload = image.payload;
        return problem;
    }
    template <typename Payload>
    FileProblem store(const FileKind& kind, const Payload& payload) const {
        Image<Payload> image{};
        std::memcpy(image.kind.marker, kind.marker, sizeof kind.marker);
        image.kind.version = kind.version;
        image.payload = payload;
        image.checksum = checksum(&image.payload, sizeof image.payload);
        return write(&image, sizeof image);
    }

private:
    template <typename Payload>
    struct Image {
        FileKind kind;
        Payload payload;
        std::uint32_t checksum;
        static_assert(std::is_trivially_copyable_v<Payload> && sizeof(Payload) % 4 == 0,
                      "whole 32-bit words, alike in the i386 and x86_64 builds");
    };
    // `image` is an Image<Payload> of `size` bytes.
    FileProblem read(void* image, std::size_t size, const FileKind& kind) const;
    FileProblem write(const void* image, std::size_t size) const;

    UniqueFileHandle m_file;
    FileProblem m_openProblem = FileProblem::None;
    bool m_writable = false;
};

}  // namespace board
