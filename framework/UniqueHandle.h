// UniqueHandle: sole owner of one Win32 handle, closed when the owner goes. Move-only, so a
// handle can never be closed twice. Borrowed handles (a window's system menu, a shared icon)
// stay raw and are never wrapped.
#pragma once

#include <windows.h>

#include <utility>

template <typename Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Handle handle) noexcept : m_handle(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    Handle get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != Traits::invalid(); }

    Handle release() noexcept { return std::exchange(m_handle, Traits::invalid()); }
    void reset(Handle handle = Traits::invalid()) noexcept {
        if (Handle old = std::exchange(m_handle, handle); old != Traits::invalid()) {
            Traits::close(old);
        }
    }

private:
    Handle m_handle = Traits::invalid();
};

// Processes, threads, events, pipes: null when there is none.
struct KernelHandleTraits {
    using Handle = HANDLE;
    static Handle invalid() noexcept { return nullptr; }
    static void close(Handle handle) noexcept { CloseHandle(handle); }
};
// Files from CreateFileW: INVALID_HANDLE_VALUE when there is none.
struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(Handle handle) noexcept { CloseHandle(handle); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
