// Files written beside their place and renamed over it; files read whole.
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

std::wstring fullPath(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::wstring full(size, L'\0');
    full.resize(GetFullPathNameW(path.c_str(), size, full.data(), nullptr));
    return full;
}

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

std::optional<std::wstring> outputFile(const std::wstring& text) {
    const std::wstring full = text.empty() ? L"" : fullPath(text);
    if (full.empty() || full.back() == L'\\' || full.back() == L'/') return {};
    const DWORD folder = GetFileAttributesW(folderOf(full).c_str());
    const DWORD file = GetFileAttributesW(full.c_str());
    if (folder == INVALID_FILE_ATTRIBUTES || !(folder & FILE_ATTRIBUTE_DIRECTORY)) return {};
    if (file != INVALID_FILE_ATTRIBUTES && (file & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return full;
}
