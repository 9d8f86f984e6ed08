// The station's end of its logger: the two pipes, and the logger's process in a job of its own
// whose last handle is the station's, so the logger never outlives the station. Nothing here
// waits on the logger: a frame is written only once the one before is answered (the pipe is
// then empty and takes it whole), and answers are read only as far as they have come.
//
// For example, given const std::wstring& stationProgram:
//   std::string why;
//   std::optional<LoggerLink> link = LoggerLink::start(stationProgram, why);
//   if (!link) return;
//   if (link->ready()) link->send(logger::uploadRequest());
//   std::optional<logger::Reply> reply = link->poll();   // never blocks: nothing until it has come whole
//   link->end(1000);    // the logger ends by itself within a second, or is ended
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "LoggerProtocol.h"
#include "UniqueHandle.h"

class LoggerLink {
public:
    // The ends of two pipes whose other ends a logger of the caller's own holds.
    LoggerLink(UniqueKernelHandle requests, UniqueKernelHandle replies)
        : m_requests(std::move(requests)), m_replies(std::move(replies)) {}
    // Starts `program`, the station's own file, as its logger; nothing, with why, if it cannot.
    static std::optional<LoggerLink> start(const std::wstring& program, std::string& error);

    // Whether a request can go now: the last one is answered, none is half sent.
    bool ready() const { return !m_gone && !m_awaiting && !m_writer; }
    void send(std::string request);
    // The answer to the request sent, once it has come whole.
    std::optional<logger::Reply> poll();
    // The logger's pipes have closed: it has ended, or could not be written to.
    bool gone() const { return m_gone; }
    // Closes the requests' pipe, so that a logger between calls ends by itself; one that has not
    // within `graceMs` (inside a database call) is ended with its job.
    void end(DWORD graceMs);

private:
    void writeNext();

    UniqueKernelHandle m_job, m_process, m_requests, m_replies;
    std::optional<logger::FrameWriter> m_writer;  // the request being sent, until its answer
    std::string m_in;                             // answers read and not yet whole
    bool m_awaiting = false, m_gone = false;
};
