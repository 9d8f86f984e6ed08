// Requests and answers as JSON (nlohmann-json, as the record), frames as a length and a mark.
#include "LoggerProtocol.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include <nlohmann/json.hpp>

namespace logger {

namespace {

using Json = nlohmann::json;

// Compact output (-1) with ensure_ascii off, and invalid UTF-8 replaced instead of thrown. JSON
// escapes newlines inside strings, so each message stays on one line, which the '\n' framing of
// replies relies on.
std::string text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The record as its JSON object, so that a request carries it as the spool and --record do.
Json recordObject(const RunRecord& run) { return Json::parse(recordJson(run), nullptr, false); }

// replyLine and readReply both go through this one table. A kind that is missing here is written
// as "{}" and read back as Unknown.
constexpr std::pair<Reply::Kind, const char*> kReplyNames[] = {
    {Reply::Kind::More, "more"},   {Reply::Kind::Opened, "opened"}, {Reply::Kind::Refused, "refused"},
    {Reply::Kind::NoAnswer, "no_answer"}, {Reply::Kind::Done, "done"}, {Reply::Kind::Logged, "logged"},
    {Reply::Kind::Ended, "ended"}, {Reply::Kind::Lost, "lost"},
};

constexpr std::pair<linedb::Fault, const char*> kFaultNames[] = {
    {linedb::Fault::NoAnswer, "no_answer"}, {linedb::Fault::Refused, "refused"}, {linedb::Fault::RefusesAll, "refuses_all"}};

// A fault that is not in kFaultNames is written as "no_answer".
Json errorObject(const linedb::Error& error) {
    const char* fault = "no_answer";
    for (const auto& [known, name] : kFaultNames) {
        if (known == error.fault) fault = name;
    }
    return Json{{"where", error.where}, {"doing", error.doing},   {"state", error.state}, {"native", error.native},
                {"message", error.message}, {"hint", error.hint}, {"fault", fault}};
}

// The failure a reply carries, or nothing where a part is missing or of another type.
std::optional<linedb::Error> errorOf(const Json& value) {
    // Every part must be present with its type, native must be an integer, and fault must name one
    // of kFaultNames. Otherwise readReply leaves the reply Unknown.
    if (!value.is_object()) return std::nullopt;
    const auto textOf = [&](const char* key) -> const Json* {
        const auto at = value.find(key);
        return at != value.end() && at->is_string() ? &*at : nullptr;
    };
    const Json *where = textOf("where"), *doing = textOf("doing"), *state = textOf("state"), *message = textOf("message"),
               *hint = textOf("hint"), *fault = textOf("fault");
    const auto native = value.find("native");
    if (!where || !doing || !state || !message || !hint || !fault || native == value.end() || !native->is_number_integer()) {
        return std::nullopt;
    }
    linedb::Error error(where->get<std::string>(), doing->get<std::string>(), state->get<std::string>(), native->get<long>(),
                        message->get<std::string>());
    error.hint = hint->get<std::string>();
    const auto named = std::find_if(std::begin(kFaultNames), std::end(kFaultNames), [&](const auto& known) { return known.second == *fault; });
    if (named == std::end(kFaultNames)) return std::nullopt;
    error.fault = named->first;
    return error;
}

// These three kinds carry a failure object. Logged carries its count and lines, and every other
// kind carries just true.
bool carriesError(Reply::Kind kind) { return kind == Reply::Kind::Refused || kind == Reply::Kind::NoAnswer || kind == Reply::Kind::Lost; }

}  // namespace

std::string openRequest(std::wstring_view connection) { return text(Json{{"open", utf8(connection)}}); }

std::string startRequest(const RunRecord& run) {
    // The start as a whole record, ended when it began: the record's reader takes nothing less.
    RunRecord begun = run;
    // For example, a run that started at time T is sent with its end also T, a record of no
    // length.
    begun.end = run.start;
    return text(Json{{"start", recordObject(begun)}});
}

// Only the run's id and its count of passed cycles go, since the logger needs nothing else for a
// beat.
std::string beatRequest(const RunRecord& run) {
    return text(Json{{"beat", {{"run_id", utf8(run.runId)}, {"cycles_passed", run.cyclesPassed}}}});
}

std::string uploadRequest() { return text(Json{{"upload", true}}); }

std::string endRequest(const RunRecord& run) { return text(Json{{"end", recordObject(run)}}); }

// Takes up to kFrameBytes from m_at. A 20000-byte request gives "16384 m\n" plus 16384 bytes, then
// "3616 e\n" plus 3616 bytes. An empty request gives a single "0 e\n", and m_started keeps done()
// false until that frame has been taken.
std::string FrameWriter::next() {
    const std::size_t size = std::min(kFrameBytes, m_request.size() - m_at);
    const bool last = m_at + size >= m_request.size();
    std::string frame = std::to_string(size) + (last ? " e\n" : " m\n") + m_request.substr(m_at, size);
    m_at += size;
    m_started = true;
    return frame;
}

// Once broken, it stays broken. An unfinished body returns nothing and leaves the buffer as it is,
// so a later call after add() tries the same header again. For example, "5 e\nhello" gives the
// frame "hello" with last set.
std::optional<FrameReader::Frame> FrameReader::next() {
    if (m_broken) return std::nullopt;
    const std::size_t newline = m_buffer.find('\n');
    if (newline == std::string::npos) {
        m_broken = m_buffer.size() > 32;  // no header is that long
        return std::nullopt;
    }
    std::size_t size = 0;
    const char* begin = m_buffer.data();
    // from_chars stops at the first character that is not a digit, so end points at the mark. "12x
    // e" leaves the mark "x e", which breaks the reader, and a header with no digits fails end ==
    // begin.
    const auto [end, error] = std::from_chars(begin, begin + newline, size);
    const std::string_view mark(end, std::size_t(begin + newline - end));
    if (error != std::errc() || end == begin || size > kFrameBytes || (mark != " m" && mark != " e")) {
        m_broken = true;
        return std::nullopt;
    }
    if (m_buffer.size() < newline + 1 + size) return std::nullopt;
    Frame frame{m_buffer.substr(newline + 1, size), mark == " e"};
    m_buffer.erase(0, newline + 1 + size);
    return frame;
}

// The object must have exactly one key, and anything else stays Unknown. Start and End are dumped
// back to text and go through readRecord, so a record it refuses leaves the request Unknown.
// Upload accepts any value.
Request readRequest(std::string_view line) {
    Request request;
    const Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object() || json.size() != 1) return request;
    const auto item = json.items().begin();
    const std::string name = item.key();
    const Json& value = item.value();
    if (name == "open" && value.is_string()) {
        request.kind = Request::Kind::Open;
        request.connection = wide(value.get<std::string>());
    } else if ((name == "start" || name == "end") && value.is_object()) {
        if (std::optional<RunRecord> run = readRecord(text(value))) {
            request.kind = name == "start" ? Request::Kind::Start : Request::Kind::End;
            request.run = std::move(*run);
        }
    } else if (name == "beat" && value.is_object() && value.contains("run_id") && value["run_id"].is_string() &&
               value.contains("cycles_passed") && value["cycles_passed"].is_number_integer()) {
        request.kind = Request::Kind::Beat;
        request.run.runId = wide(value["run_id"].get<std::string>());
        request.run.cyclesPassed = value["cycles_passed"].get<int>();
    } else if (name == "upload") {
        request.kind = Request::Kind::Upload;
    }
    return request;
}

// A kind that is not in kReplyNames gives "{}\n", which readReply reads as Unknown because it has
// no single key.
std::string replyLine(const Reply& reply) {
    for (const auto& [kind, name] : kReplyNames) {
        if (kind != reply.kind) continue;
        Json value = true;
        if (carriesError(kind)) value = errorObject(reply.error);
        if (kind == Reply::Kind::Logged) value = Json{{"count", reply.count}, {"said", reply.said}};
        return text(Json{{name, value}}) + "\n";
    }
    return "{}\n";
}

// The kind is set only after every check passes, so a malformed answer stays Unknown. A bad entry
// in "said" returns a fresh Reply, so no lines already collected are kept.
Reply readReply(std::string_view line) {
    Reply reply;
    const Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object() || json.size() != 1) return reply;
    const auto item = json.items().begin();
    const std::string name = item.key();
    const Json& value = item.value();
    for (const auto& [kind, known] : kReplyNames) {
        if (name != known) continue;
        if (carriesError(kind)) {
            const std::optional<linedb::Error> error = errorOf(value);
            if (!error) return reply;
            reply.error = *error;
        }
        if (kind == Reply::Kind::Logged) {
            if (!value.is_object() || !value.contains("count") || !value["count"].is_number_integer() || !value.contains("said") ||
                !value["said"].is_array()) {
                return reply;
            }
            reply.count = value["count"].get<int>();
            for (const Json& said : value["said"]) {
                if (!said.is_string()) return Reply{};
                reply.said.push_back(said.get<std::string>());
            }
        }
        reply.kind = kind;
    }
    return reply;
}

}  // namespace logger
