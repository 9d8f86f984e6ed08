// The spool folder: records kept one file per run, and their upload.
#include "Spool.h"

#include <windows.h>

#include <algorithm>

#include "KitDataFolder.h"
#include "UniqueHandle.h"
#include "WholeFile.h"

namespace linedb {

namespace {

struct FindTraits {
    using Handle = HANDLE;
    static Handle invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(Handle handle) noexcept { FindClose(handle); }
};

}  // namespace

std::wstring spoolFolder() {
    const DWORD size = GetEnvironmentVariableW(L"KOVRA5120_SPOOL", nullptr, 0);
    std::wstring named(size, L'\0');
    named.resize(size ? GetEnvironmentVariableW(L"KOVRA5120_SPOOL", named.data(), size) : 0);
    return named.empty() ? kitDataFolder() + L"\\spool" : named;
}

std::optional<std::wstring> spoolRecord(const RunRecord& run, std::string& error) {
    const std::wstring folder = spoolFolder();
    const bool inKitFolder = folder.starts_with(kitDataFolder() + L"\\");
    if ((inKitFolder && !createKitFolder(kitDataFolder())) || !createKitFolder(folder)) {
        error = "cannot make the spool folder " + utf8(folder) + " (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    }
    const std::wstring path = folder + L"\\" + run.runId + L".json";
    if (const std::optional<std::string> failure = writeWhole(path, recordJson(run))) {
        error = utf8(path) + " not written: " + *failure;
        return std::nullopt;
    }
    return path;
}

std::vector<std::wstring> spooledRecords() {
    const std::wstring folder = spoolFolder();
    std::vector<std::wstring> found;
    WIN32_FIND_DATAW entry{};
    UniqueHandle<FindTraits> search(FindFirstFileW((folder + L"\\*.json").c_str(), &entry));
    for (bool more = bool(search); more; more = FindNextFileW(search.get(), &entry)) {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found.push_back(folder + L"\\" + entry.cFileName);
    }
    std::sort(found.begin(), found.end());
    return found;
}

UploadCount uploadSpool(RunStore& store) {
    UploadCount count;
    for (const std::wstring& path : spooledRecords()) {
        const std::optional<std::string> text = readWhole(path);
        const std::optional<RunRecord> run = text ? readRecord(*text) : std::nullopt;
        if (!run) {
            ++count.unreadable;
            continue;
        }
        const RunStore::Stored stored = store.finished(*run);
        if (stored == RunStore::Stored::Failed) {
            count.answered = false;
            count.error = store.error();
            break;
        }
        ++(stored == RunStore::Stored::Logged ? count.logged : count.already);
        DeleteFileW(path.c_str());
    }
    return count;
}

}  // namespace linedb
