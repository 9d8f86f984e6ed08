// The station's side of its logger: requests in order, the latest heartbeat, bounded ends.
#include "LineLog.h"

#include "Odbc.h"
#include "Spool.h"

namespace {

constexpr DWORD kPollMs = 20;

// Rounds up: 8000 ms is "8 s", 8500 ms is "9 s".
std::string seconds(DWORD ms) { return std::to_string((ms + 999) / 1000) + " s"; }

}  // namespace

// No link but m_spool set: every call returns at once except finished, which spools the record.
LineLog LineLog::unlogged(const std::string& why, Say out, Say warn) {
    LineLog log(Bounds{}, std::move(out), std::move(warn));
    log.m_warn("this run is not logged: " + why + "; its record goes to the spool");
    return log;
}

LineLog LineLog::open(LoggerLink link, const std::wstring& connection, const Bounds& bounds, Say out, Say warn,
                      std::optional<std::string>& refused) {
    LineLog log(bounds, std::move(out), std::move(warn));
    log.m_name = linedb::connectionName(connection).line();
    link.send(logger::openRequest(connection));
    const ULONGLONG deadline = GetTickCount64() + bounds.openMs;
    std::optional<logger::Reply> reply;
    while (!(reply = link.poll()) && !link.gone() && GetTickCount64() < deadline) Sleep(kPollMs);
    if (reply && reply->kind == logger::Reply::Kind::Opened) {
        log.m_link.emplace(std::move(link));
        return log;
    }
    // gone is read before end(0), so the reason given below reflects the logger as it was.
    const bool gone = link.gone();
    link.end(0);
    // A refused string still returns a log that would spool; the caller is told through refused.
    if (reply && reply->kind == logger::Reply::Kind::Refused) {
        refused = reply->error.line();
        return log;
    }
    // A NoAnswer reply gives the logger's own line. Any other reply, or a logger that has gone,
    // gives "ended before it answered". Otherwise the timeout applies, for example "no answer in 8
    // s".
    const std::string why = reply && reply->kind == logger::Reply::Kind::NoAnswer ? reply->error.line()
                            : reply || gone ? log.m_name + ": the logger ended before it answered"
                                                   : log.m_name + ": no answer in " + seconds(bounds.openMs);
    log.m_warn("this run is not logged: " + why + "; its record goes to the spool");
    return log;
}

void LineLog::started(const RunRecord& run) {
    if (!m_link) return;
    m_queue.push_back(logger::startRequest(run));
    poll();
}

void LineLog::uploadSpool() {
    if (!m_link) return;
    m_queue.push_back(logger::uploadRequest());
    poll();
}

void LineLog::passed(const RunRecord& run) {
    if (!m_link) return;
    // A heartbeat that is still waiting is replaced, not queued.
    m_beat = logger::beatRequest(run);
    poll();
}

void LineLog::poll() {
    if (!m_link) return;
    // handle may lose the link, so the link is checked after each reply.
    while (std::optional<logger::Reply> reply = m_link->poll()) {
        handle(*reply);
        if (!m_link) return;
    }
    if (m_link->gone()) return lose(m_name + ": the logger ended");
    // One request at a time: queued requests go before the heartbeat, so start, upload and end
    // keep their order.
    if (!m_link->ready()) return;
    if (!m_queue.empty()) {
        m_link->send(std::move(m_queue.front()));
        m_queue.pop_front();
    } else if (m_beat) {
        m_link->send(std::move(*m_beat));
        m_beat.reset();
    }
}

void LineLog::handle(const logger::Reply& reply) {
    switch (reply.kind) {
    case logger::Reply::Kind::Done: return;
    case logger::Reply::Kind::Ended: m_ended = true; return;
    case logger::Reply::Kind::Logged:
        // A count of 1 gives "logged 1 record of the spool".
        if (reply.count > 0) m_out("logged " + std::to_string(reply.count) + " record" + (reply.count == 1 ? "" : "s") + " of the spool");
        for (const std::string& line : reply.said) m_warn(line);
        return;
    case logger::Reply::Kind::Lost: return lose(reply.error.line());
    // Every kind not listed here ends the logging.
    default: return lose(m_name + ": the logger answered out of turn");
    }
}

// fromHere false drops "from here on", for the end's own timeout.
void LineLog::lose(const std::string& why, bool fromHere) {
    m_warn(std::string("this run is not logged") + (fromHere ? " from here on: " : ": ") + why + "; its record goes to the spool");
    m_link->end(0);
    m_link.reset();
    m_queue.clear();
    m_beat.reset();
}

void LineLog::finished(const RunRecord& run) {
    // A default-constructed LineLog has m_spool false: nothing is logged or spooled.
    if (!m_spool) return;
    if (m_link) {
        m_beat.reset();  // the final row has the cycles a waiting heartbeat would bring
        m_queue.push_back(logger::endRequest(run));
        const ULONGLONG deadline = GetTickCount64() + m_bounds.endMs;
        // Polls before each check. The loop ends when the link is lost, Ended has come, or endMs
        // has passed.
        for (poll(); m_link && !m_ended && GetTickCount64() < deadline; poll()) Sleep(kPollMs);
        if (m_ended) {
            // The logger has the final rows; graceMs lets it close its connection.
            m_link->end(m_bounds.graceMs);
            m_link.reset();
            return;
        }
        // Unconfirmed in time: the logger is ended and the record spooled below.
        if (m_link) lose(m_name + ": the database did not confirm the run's end in " + seconds(m_bounds.endMs), false);
    }
    std::string error;
    // The spool's path on success, otherwise error says why.
    if (const std::optional<std::wstring> path = linedb::spoolRecord(run, error)) {
        m_warn("the run's record is in the spool: " + utf8(*path));
    } else {
        m_warn("the run's record is not in the spool either: " + error);
    }
}
