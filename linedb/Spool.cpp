// The spool folder: records kept one file per run, and their upload.
#include "Spool.h"

#include <windows.h>

#include <algorithm>
#include <thread>

#include "Environment.h"
#include "KitDataFolder.h"
#include "Threads.h"
#include "UniqueHandle.h"
#include "WholeFile.h"

namespace linedb {

namespace {

struct FindTraits {
    using Handle = HANDLE;
    static Handle invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(Handle handle) noexcept { FindClose(handle); }
};

std::string withError(const std::string& what, DWORD error) { return what + " (error " + std::to_string(error) + ")"; }

// A record of the spool, open for this upload alone while it is logged: another upload that
// comes to it meanwhile passes it by. Without the right to remove it, open to read only.
struct Held {
    UniqueFileHandle file;
    bool removable = false;
    DWORD error = 0;  // why it could not be opened
};

Held hold(const std::wstring& path) {
    Held held;
    // Shared with readers that share it all (a virus scanner, `type`), never with another
    // upload, which asks for DELETE too.
    held.file.reset(
        CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    held.removable = bool(held.file);
    if (!held.file && (held.error = GetLastError()) == ERROR_ACCESS_DENIED) {
        held.file.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!held.file) held.error = GetLastError();
    }
    return held;
}

// A record that another upload holds now, or has logged and removed since the list was made:
// that one tells of it.
bool anotherHasIt(const std::wstring& path, DWORD error) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    // A record being removed while a reader still has it open refuses every open, and even a
    // look at its attributes, until it is gone; one we may not read still shows them.
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD why = GetLastError();
    return why == ERROR_FILE_NOT_FOUND || why == ERROR_ACCESS_DENIED;
}

std::optional<std::string> readHeld(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart > (64 << 20)) return std::nullopt;
    std::string text(std::size_t(size.QuadPart), '\0');
    DWORD read = 0;
    if (!text.empty() && (!ReadFile(file, text.data(), DWORD(text.size()), &read, nullptr) || read != text.size())) return std::nullopt;
    return text;
}

// Removes the held record; returns 0, or the error.
DWORD removeHeld(Held& held) {
    if (!held.removable) return ERROR_ACCESS_DENIED;
    FILE_DISPOSITION_INFO remove{TRUE};
    const DWORD error = SetFileInformationByHandle(held.file.get(), FileDispositionInfo, &remove, sizeof remove) ? 0 : GetLastError();
    held.file.reset();
    return error;
}

// A record held and read, waiting for its batch's transaction.
struct Taken {
    std::wstring path;
    Held held;
    std::string text;
    RunRecord run;
};

std::wstring fileName(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

// Puts the held record aside: a copy of it and its reason in the refused folder, then it is
// removed from the spool. The line that names it goes to refused, or to stuck if it stays.
void putAside(UploadCount& count, Held& held, const std::wstring& path, const std::string& text, const std::string& what,
              const std::string& reason) {
    const std::wstring folder = refusedFolder(), name = fileName(path);
    const std::wstring stem = name.substr(0, name.size() - 5);  // without .json
    const std::wstring copy = folder + L"\\" + name, why = folder + L"\\" + stem + L".reason.txt";
    const std::string line = utf8(path) + " " + what + (reason.empty() ? "" : ": " + reason);
    std::optional<std::string> failure;
    DWORD error = 0;
    if (!held.removable) {
        error = ERROR_ACCESS_DENIED;
    } else if (!CreateDirectoryW(folder.c_str(), nullptr) && (error = GetLastError()) != ERROR_ALREADY_EXISTS) {
        failure = withError("cannot make " + utf8(folder), error);
    } else if ((failure = writeWhole(why, what + (reason.empty() ? "" : ": " + reason) + "\n")) ||
               (failure = writeWhole(copy, text))) {
        DeleteFileW(why.c_str());
    } else if ((error = removeHeld(held)) != 0) {
        DeleteFileW(copy.c_str());
        DeleteFileW(why.c_str());
    } else {
        count.refused.push_back(line + "; put aside in " + utf8(folder));
        return;
    }
    count.stuck.push_back(line + "; it stays in the spool: " + (failure ? *failure : withError("it cannot be removed", error)));
}

}  // namespace

std::wstring spoolFolder() {
    const std::wstring named = environmentVariable(L"KOVRA5120_SPOOL");
    return named.empty() ? kitDataFolder() + L"\\spool" : named;
}

std::wstring refusedFolder() { return spoolFolder() + L"\\refused"; }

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
    // No short names (Wine makes one for every entry it lists otherwise), in large reads.
    UniqueHandle<FindTraits> search(FindFirstFileExW((folder + L"\\*.json").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                                     nullptr, FIND_FIRST_EX_LARGE_FETCH));
    for (bool more = bool(search); more; more = FindNextFileW(search.get(), &entry)) {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) found.push_back(folder + L"\\" + entry.cFileName);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string stopWords(Fault fault, const Error& error) {
    return (fault == Fault::RefusesAll ? "the database refuses every record alike: " : "the database does not answer: ") + error.line();
}

namespace {

// A batch of the spool's records held and read, the first record after them, and what became
// of those among them that could not be taken (stuck, or put aside).
struct Gathered {
    std::vector<Taken> taken;
    std::size_t next = 0;
    UploadCount count;
};

Gathered gather(const std::vector<std::wstring>& records, std::size_t next, std::size_t most) {
    Gathered batch;
    batch.taken.reserve(std::min(records.size() - next, most));
    for (; next < records.size() && batch.taken.size() < most; ++next) {
        const std::wstring& path = records[next];
        Held held = hold(path);
        if (!held.file) {
            if (!anotherHasIt(path, held.error)) {
                batch.count.stuck.push_back(withError(utf8(path) + " cannot be read", held.error));
                ++batch.count.left;
            }
            continue;
        }
        std::optional<std::string> text = readHeld(held.file.get());
        if (!text) {
            batch.count.stuck.push_back(withError(utf8(path) + " cannot be read", GetLastError()));
            ++batch.count.left;
            continue;
        }
        std::optional<RunRecord> run = readRecord(*text);
        if (!run) {
            putAside(batch.count, held, path, *text, "is no record of a run (not JSON, cut short, or a field missing or wrong)", "");
            continue;
        }
        batch.taken.push_back(Taken{path, std::move(held), std::move(*text), std::move(*run)});
    }
    batch.next = next;
    return batch;
}

void merge(UploadCount& into, UploadCount& from) {
    into.refused.insert(into.refused.end(), from.refused.begin(), from.refused.end());
    into.stuck.insert(into.stuck.end(), from.stuck.begin(), from.stuck.end());
    into.left += from.left;
}

// Gathers a batch on a thread of its own while the one before it is written: under Wine a
// file's every call waits on the one wineserver, and a database's do not, so that the spool's
// files (about 300 us a record) and the statements (about 200 us) take turns no more.
class Reader {
public:
    Reader(const std::vector<std::wstring>& records, std::size_t most) : m_records(records), m_most(most), m_inTurn(oneThread()) {}
    ~Reader() { wait(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void start(std::size_t next) {
        if (m_inTurn) {
            m_batch = gather(m_records, next, m_most);
            return;
        }
        m_thread = std::thread([this, next] { m_batch = gather(m_records, next, m_most); });
    }
    Gathered wait() {
        if (m_thread.joinable()) m_thread.join();
        return std::move(m_batch);
    }

private:
    const std::vector<std::wstring>& m_records;
    std::size_t m_most;
    bool m_inTurn;  // each batch read when it is wanted, on the caller's thread
    Gathered m_batch;
    std::thread m_thread;
};

}  // namespace

UploadCount uploadSpool(RunStore& store) {
    UploadCount count;
    // Records left to log are only those this upload knows of: one that another upload held
    // when this one came to it is that one's to tell of (no look at it now could tell that one
    // holds it without getting in its way).
    const std::vector<std::wstring> records = spooledRecords();
    // A batch's files are held from their reading until their runs are committed, and only
    // then removed: a record is never gone from the spool before it is in the database. The
    // next batch is held and read meanwhile.
    Reader reader(records, store.batchSize());
    reader.start(0);
    for (;;) {
        Gathered batch = reader.wait();
        merge(count, batch.count);
        const bool more = batch.next < records.size();
        if (batch.taken.empty() && !more) break;
        if (more) reader.start(batch.next);
        std::vector<const RunRecord*> runs;
        runs.reserve(batch.taken.size());
        for (const Taken& each : batch.taken) runs.push_back(&each.run);
        const std::size_t told = store.finishedEach(runs, [&](std::size_t i, RunStore::Stored stored) {
            Taken& each = batch.taken[i];
            if (stored == RunStore::Stored::Failed) {
                putAside(count, each.held, each.path, each.text, "is refused by the database", store.error());
            } else if (const DWORD error = removeHeld(each.held); error != 0) {
                count.stuck.push_back(withError(utf8(each.path) + " is in the database but cannot be removed from the spool", error));
                ++count.stuckLogged;
            } else {
                ++(stored == RunStore::Stored::Logged ? count.logged : count.already);
            }
        });
        if (told < batch.taken.size()) {
            count.stopped = store.fault();
            count.error = store.lastError();
            count.left += int(batch.taken.size() - told);
            // The batch read ahead is let go as it is, its records left for a later upload.
            std::size_t rest = batch.next;
            if (more) {
                Gathered ahead = reader.wait();
                merge(count, ahead.count);
                count.left += int(ahead.taken.size());
                rest = ahead.next;
            }
            for (; rest < records.size(); ++rest) count.left += GetFileAttributesW(records[rest].c_str()) != INVALID_FILE_ATTRIBUTES;
            break;
        }
    }
    return count;
}

}  // namespace linedb
