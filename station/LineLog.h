// The run in the line's database, as the station keeps it: the RUNNING row at the start, a
// heartbeat per passed cycle, the final rows at the end, each a request to the station's logger
// (LoggerLink), never a database call of the station's own. The rules:
//   - a request goes once the logger has answered the one before; of the heartbeats that wait,
//     only the latest is kept, so a logger that cannot keep up makes nothing pile up;
//   - a logger that says the database failed (or that ends) is ended, nothing more is logged
//     and the run's record goes to the spool at its end;
//   - the end waits for the logger's word at most Bounds::endMs; then the record is spooled and
//     the logger ended. A record both committed and spooled is uploaded as "there already".
//
// For example, given LoggerLink link, const std::wstring& connection, const RunRecord& record, LineLog::Say out, LineLog::Say warn:
//   std::optional<std::string> refused;
//   LineLog log = LineLog::open(std::move(link), connection, {}, out, warn, refused);
//   if (refused) return;                                // a bad argument: nothing runs
//   log.started(record);
//   log.uploadSpool();
//   for (int cycle = 0; cycle < 3; ++cycle) {
//       log.poll();                                     // never waits
//       log.passed(record);                             // the record after each passed cycle
//   }
//   log.finished(record);                               // waits at most endMs
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "LoggerLink.h"
#include "RunRecord.h"

class LineLog {
public:
    struct Bounds {
        DWORD openMs = 8000;  // the logger's first answer: connecting has 5 s of its own
        DWORD endMs = 5000;   // the end's transaction, so that the station ends well inside 10 s
        DWORD graceMs = 1000; // a logger that has answered, to close its connection and end
    };
    using Say = std::function<void(const std::string&)>;

    LineLog() = default;  // no database: nothing logged, nothing spooled
    // The logger could not start: the run is not logged, its record goes to the spool.
    static LineLog unlogged(const std::string& why, Say out, Say warn);
    // Hands the logger the connection string and waits at most bounds.openMs for its answer. A
    // string the driver manager refuses sets `refused` to the line: the caller runs nothing.
    static LineLog open(LoggerLink link, const std::wstring& connection, const Bounds& bounds, Say out, Say warn,
                        std::optional<std::string>& refused);

    void started(const RunRecord& run);
    void uploadSpool();  // records of earlier runs, now that the database answers
    void passed(const RunRecord& run);
    // Sends what waits and reads what has come: once in each turn of the run's loop.
    void poll();
    // The final rows; the record into the spool where they are not confirmed.
    void finished(const RunRecord& run);

    bool logging() const { return m_link.has_value(); }

private:
    LineLog(const Bounds& bounds, Say out, Say warn) : m_bounds(bounds), m_out(std::move(out)), m_warn(std::move(warn)), m_spool(true) {}
    void handle(const logger::Reply& reply);
    void lose(const std::string& why, bool fromHere = true);

    Bounds m_bounds;
    Say m_out, m_warn;
    bool m_spool = false;
    std::string m_name;  // the driver and server, for lines of the station's own
    std::optional<LoggerLink> m_link;
    std::deque<std::string> m_queue;   // requests that wait, in order
    std::optional<std::string> m_beat; // the latest heartbeat that waits
    bool m_ended = false;              // the logger has the final rows
};
