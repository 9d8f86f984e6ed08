// The logger's loop: whole requests from frames, one database call each, one answer each.
#include "Logger.h"

#include <optional>
#include <string>

#include "LoggerProtocol.h"
#include "RunStore.h"
#include "Spool.h"

namespace logger {

namespace {

Reply answerOf(Reply::Kind kind, linedb::Error error = {}, int count = 0) {
    Reply reply;
    reply.kind = kind;
    reply.error = std::move(error);
    reply.count = count;
    return reply;
}

// A failure the logger finds itself, in its words.
linedb::Error saying(std::string words) { return linedb::Error("", std::move(words)); }

// An upload stopped by the database: its words say what the stop means for the spool before
// the database's line, and the fault travels as it is.
linedb::Error stopped(linedb::Fault fault, const linedb::Error& error) {
    linedb::Error said = saying(linedb::stopWords(fault, error));
    said.fault = fault;
    return said;
}

class Session {
public:
    Reply handle(const Request& request) {
        if (request.kind == Request::Kind::Open) return open(request.connection);
        if (m_lost) return answerOf(Reply::Kind::Lost, *m_lost);
        if (!m_store) return lose(saying("the logger has no database"));
        switch (request.kind) {
        case Request::Kind::Start:
            return m_store->started(request.run) ? answerOf(Reply::Kind::Done) : lose(m_store->lastError());
        case Request::Kind::Beat:
            return m_store->heartbeat(request.run) ? answerOf(Reply::Kind::Done) : lose(m_store->lastError());
        case Request::Kind::Upload: {
            const linedb::UploadCount count = linedb::uploadSpool(*m_store);
            if (count.stopped) return lose(stopped(*count.stopped, count.error));
            // A record refused for itself is put aside and named; it holds no run hostage.
            Reply logged = answerOf(Reply::Kind::Logged, {}, count.logged);
            logged.said = count.refused;
            logged.said.insert(logged.said.end(), count.stuck.begin(), count.stuck.end());
            return logged;
        }
        case Request::Kind::End:
            // Already there (an upload of another station's spool took it) is as good as logged.
            return m_store->finished(request.run) == linedb::RunStore::Stored::Failed ? lose(m_store->lastError())
                                                                                       : answerOf(Reply::Kind::Ended);
        default:
            return lose(saying("the station sent a request the logger does not know"));
        }
    }

private:
    Reply open(const std::wstring& connection) {
        linedb::OpenFailure why;
        m_store = linedb::RunStore::open(connection, why);
        if (m_store) return answerOf(Reply::Kind::Opened);
        m_lost = why.error;
        return answerOf(why.kind == linedb::OpenFailure::Kind::Refused ? Reply::Kind::Refused : Reply::Kind::NoAnswer, why.error);
    }
    // After one failure nothing more is tried: the run's record goes to the spool instead. The
    // failure is kept before the store goes: it may be the store's own.
    Reply lose(const linedb::Error& why) {
        m_lost = why;
        m_store.reset();
        return answerOf(Reply::Kind::Lost, *m_lost);
    }

    std::optional<linedb::RunStore> m_store;
    std::optional<linedb::Error> m_lost;
};

bool answer(HANDLE replies, const Reply& reply) {
    const std::string line = replyLine(reply);
    DWORD written = 0;
    return WriteFile(replies, line.data(), DWORD(line.size()), &written, nullptr) && written == line.size();
}

}  // namespace

int serve(HANDLE requests, HANDLE replies) {
    Session session;
    FrameReader frames;
    std::string request;
    std::string buffer(kPipeBytes, '\0');
    for (;;) {
        DWORD size = 0;
        if (!ReadFile(requests, buffer.data(), DWORD(buffer.size()), &size, nullptr) || size == 0) return 0;
        frames.add(std::string_view(buffer.data(), size));
        while (std::optional<FrameReader::Frame> frame = frames.next()) {
            request += frame->bytes;
            const Reply reply = frame->last ? session.handle(readRequest(request)) : answerOf(Reply::Kind::More);
            if (frame->last) request.clear();
            if (!answer(replies, reply)) return 1;
        }
        if (frames.broken()) return 1;
    }
}

}  // namespace logger
