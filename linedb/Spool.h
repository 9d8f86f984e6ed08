// The spool: records of runs that the line's database did not take, kept until one that answers
// does. One file per run, RUN_ID.json (the record as --record writes it: never the connection
// string, never a password), in %ProgramData%\KOVRA-5120 GPIO Kit\spool, made with the kit data
// folder's security. A record leaves the spool only once the database has it.
//
//   std::string error;
//   linedb::spoolRecord(run, error);                // at the end of a run that was not logged
//   linedb::UploadCount count = linedb::uploadSpool(store);  // every record of the spool
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "RunRecord.h"
#include "RunStore.h"

namespace linedb {

// %ProgramData%\KOVRA-5120 GPIO Kit\spool, or the folder KOVRA5120_SPOOL names (a station
// that keeps its spool elsewhere; the tests, one spool each).
std::wstring spoolFolder();

// Keeps the run's record in the spool (making the folders where missing); returns the file's
// path, or sets `error` and returns nothing.
std::optional<std::wstring> spoolRecord(const RunRecord& run, std::string& error);

// The records in the spool, by full path, in name order.
std::vector<std::wstring> spooledRecords();

struct UploadCount {
    int logged = 0;      // records the database took now
    int already = 0;     // records the database had already (same run_id): removed from the spool
    int unreadable = 0;  // files that are no record: left where they are
    bool answered = true;  // false if the database failed: the rest stay in the spool
    std::string error;     // the first failure's line
};

// Logs every record of the spool into the store, removing each that the database has now.
UploadCount uploadSpool(RunStore& store);

}  // namespace linedb
