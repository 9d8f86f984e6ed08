// What the station and its logger say to each other over their two pipes. The station sends
// requests, each a JSON object, in frames of at most kFrameBytes: a frame goes only once the
// logger has answered the one before, so the station's write always finds the pipe empty and
// never waits. The logger answers each frame with one line of JSON.
//
//   station -> logger   open (the connection string), start, beat, upload, end
//   logger -> station   more (send the next frame), opened, refused, no_answer, done,
//                       logged (records of the spool), ended, lost (not logged from here on);
//                       a failure goes in its parts (SQLSTATE, the driver's number and words,
//                       what it means for a record), made into its line where it is printed
//
// For example, given const RunRecord& run:
//   logger::FrameWriter writer(logger::startRequest(run));  // the station's side: one frame at a time
//   logger::FrameReader reader;                              // the logger's side: whole frames out
//   while (!writer.done()) reader.add(writer.next());
//   std::optional<logger::FrameReader::Frame> frame = reader.next();
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Odbc.h"
#include "RunRecord.h"

namespace logger {

// Well under the pipe's buffer, so that one frame always fits an empty pipe.
inline constexpr std::size_t kFrameBytes = 16384;
inline constexpr DWORD kPipeBytes = 65536;

std::string openRequest(std::wstring_view connection);
std::string startRequest(const RunRecord& run);
std::string beatRequest(const RunRecord& run);  // the time is the database's own
std::string uploadRequest();
std::string endRequest(const RunRecord& run);

// The frames of a request, one at a time: "LENGTH m\n" (more follow) or "LENGTH e\n" (the
// last), then that many bytes of it.
class FrameWriter {
public:
    explicit FrameWriter(std::string request) : m_request(std::move(request)) {}
    bool done() const { return m_at >= m_request.size() && m_started; }
    std::string next();

private:
    std::string m_request;
    std::size_t m_at = 0;
    bool m_started = false;
};

// The logger's side: bytes in as they come, whole frames out.
class FrameReader {
public:
    struct Frame {
        std::string bytes;
        bool last = false;
    };
    void add(std::string_view bytes) { m_buffer += bytes; }
    // The next whole frame, or nothing until more bytes come; a header that is none ends it.
    std::optional<Frame> next();
    bool broken() const { return m_broken; }

private:
    std::string m_buffer;
    bool m_broken = false;
};

// A request as the logger reads it.
struct Request {
    enum class Kind { Open, Start, Beat, Upload, End, Unknown };
    Kind kind = Kind::Unknown;
    std::wstring connection;  // Open
    RunRecord run;            // Start, End; Beat: runId and cyclesPassed
};
Request readRequest(std::string_view text);

// An answer as the station reads it.
struct Reply {
    enum class Kind { More, Opened, Refused, NoAnswer, Done, Logged, Ended, Lost, Unknown };
    Kind kind = Kind::Unknown;
    linedb::Error error;  // Refused, NoAnswer, Lost: the failure in its parts; its line names the driver and server
    int count = 0;     // Logged: records of the spool the database took
    std::vector<std::string> said;  // Logged: a line per record put aside or left in the spool
};
std::string replyLine(const Reply& reply);  // with its '\n'
Reply readReply(std::string_view line);

}  // namespace logger
