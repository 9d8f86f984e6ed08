// The spool: records of runs that the line's database did not take, kept until one that answers
// does. One file per run, RUN_ID.json (the record as --record writes it: never the connection
// string, never a password), in %ProgramData%\KOVRA-5120 GPIO Kit\spool, made with the kit data
// folder's security. A record leaves the spool once the database has it, or goes aside into
// spool\refused\ (with RUN_ID.reason.txt beside it) once the database has refused it, or if it
// is no record at all: one record the database will never take blocks none after it.
//
// For example, given const RunRecord& run, linedb::RunStore& store:
//   std::string error;
//   linedb::spoolRecord(run, error);                // at the end of a run that was not logged
//   linedb::UploadCount count = linedb::uploadSpool(store);  // every record of the spool
//   if (count.stopped) std::puts(linedb::stopWords(*count.stopped, count.error).c_str());
//
// Any number of uploads of one spool may run at once (two stations on one PC, the line
// program's upload beside them): each record is held by one of them while it is logged, and
// the others pass it by.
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
// Where records the database refused, and files that are no record, are put aside.
std::wstring refusedFolder();

// Keeps the run's record in the spool (making the folders where missing); returns the file's
// path, or sets `error` and returns nothing.
std::optional<std::wstring> spoolRecord(const RunRecord& run, std::string& error);

// The records in the spool, by full path, in name order.
std::vector<std::wstring> spooledRecords();

struct UploadCount {
    int logged = 0;   // records the database took now, gone from the spool
    int already = 0;  // records the database had already (same run_id), gone from the spool
    std::vector<std::string> refused;  // a line per file put aside: which, and why
    // A line per file that stays in the spool though the database has its run (or it was put
    // aside in vain): it cannot be removed, say by a user who may only read the spool.
    std::vector<std::string> stuck;
    int stuckLogged = 0;  // of those, the ones whose run is in the database: not left to log
    // Records this upload leaves in the spool still to log: those it could not read, and from
    // where it stopped, the rest. Not those another upload held when it came to them.
    int left = 0;

    // Why the upload stopped before the end (NoAnswer or RefusesAll), the records from there
    // on kept in the spool; nothing if it went through.
    std::optional<Fault> stopped;
    Error error;  // the failure that stopped it
};

// Logs every record of the spool into the store, removing each that the database has now.
UploadCount uploadSpool(RunStore& store);

// The words for a failure that stops an upload: "the database does not answer: LINE" or "the
// database refuses every record alike: LINE".
std::string stopWords(Fault fault, const Error& error);

}  // namespace linedb
