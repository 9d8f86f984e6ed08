#include "WholeFile.h"

#include <windows.h>

#include "UniqueHandle.h"

std::optional<std::string> writeWhole(const std::wstring& path, const std::string& text) {
    const std::wstring temporary = path + L".part-" + std::to_wstring(GetCurrentProcessId());
    const auto failed = [&](const char* what) -> std::optional<std::string> {
        const DWORD error = GetLastError();
        DeleteFileW(temporary.c_str());
        return std::string(what) + " (error " + std::to_string(error) + ")";
    };
    {
        UniqueFileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return failed("cannot create the file beside it");
        DWORD written = 0;
        if (!WriteFile(file.get(), text.data(), DWORD(text.size()), &written, nullptr) || written != text.size()) {
            file.reset();
            return failed("cannot write it");
        }
        if (!FlushFileBuffers(file.get())) {
            file.reset();
            return failed("cannot flush it");
        }
    }
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return failed("cannot put it in place");
    }
    return std::nullopt;
}

std::optional<std::string> readWhole(const std::wstring& path) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > (64 << 20)) return std::nullopt;
    std::string text(std::size_t(size.QuadPart), '\0');
    DWORD read = 0;
    if (!text.empty() && (!ReadFile(file.get(), text.data(), DWORD(text.size()), &read, nullptr) || read != text.size())) {
        return std::nullopt;
    }
    return text;
}
