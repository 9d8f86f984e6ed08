// The line's HTTP server: one io_context on one thread serves every connection and answers from
// memory (LineNow, ReportDesk), never from the database. What a client may send or hold is
// bounded: GET and HEAD only, a fixed list of paths, the request line and the headers, time to
// send a request and to take an answer, and the connections at once.
#include "Serve.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "LineNow.h"
#include "LivePage.h"
#include "Odbc.h"
#include "ReportDesk.h"
#include "Text.h"
#include "Threads.h"

namespace line {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kMostConnections = 64;
constexpr std::size_t kRequestLine = 2048, kHeaders = 8192;
// A client has this long to send its request, and to take its answer.
constexpr auto kSendWithin = 10s, kTakeWithin = 10s;
// A report waits its turn at the desk and may read a year of runs, but not for ever: each of its
// statements is bounded, and the client waits no longer than this for all of them.
constexpr auto kReportWithin = 180s;

// The paths served; every other is a 404, whatever its dots and escapes.
enum class Path { Page, Now, ReportJson, ReportHtml };
struct Route {
    std::string_view path;
    Path what;
};
constexpr Route kRoutes[] = {
    {"/", Path::Page}, {"/now.json", Path::Now}, {"/report.json", Path::ReportJson}, {"/report.html", Path::ReportHtml},
};

constexpr char kPageSecurity[] =
    "default-src 'none'; script-src 'nonce-%s'; style-src 'nonce-%s'; connect-src 'self'; img-src 'self' data:; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";
// The report's page has no script, its style inline, its charts inline SVG.
constexpr char kReportSecurity[] =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
constexpr char kDataSecurity[] = "default-src 'none'; frame-ancestors 'none'";

// A fresh nonce for each page: 16 random bytes of the system's generator, in hex.
std::string nonce() {
    unsigned char bytes[16] = {};
    BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    std::string out;
    for (const unsigned char byte : bytes) {
        out += "0123456789abcdef"[byte >> 4];
        out += "0123456789abcdef"[byte & 15];
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %-escapes decoded (and '+' as a space in a query); nothing where an escape is broken.
std::optional<std::string> decoded(std::string_view text, bool query) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += char(high * 16 + low);
            i += 2;
        } else {
            out += query && text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// The query's parameters, decoded, in their order; nothing where one is broken.
std::optional<std::vector<std::pair<std::string, std::string>>> parameters(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (part.empty()) continue;
        const std::size_t equals = part.find('=');
        const std::optional<std::string> name = decoded(part.substr(0, equals), true);
        const std::optional<std::string> value = decoded(equals == std::string_view::npos ? "" : part.substr(equals + 1), true);
        if (!name || !value) return std::nullopt;
        out.emplace_back(*name, *value);
    }
    return out;
}

// A line of text for an answer: control characters (a line end among them) as '?'.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return text + "\n";
}

class Server;

// One client's connection: a request read at a time, its answer written before the next is read.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server& server) : m_socket(std::move(socket)), m_timer(m_socket.get_executor()), m_server(server) {}
    void start();
    // Ends the connection now; its handlers then find it closed. `abort` where the client is
    // dropped (it took too long, the server needs its place): what it has not taken is thrown
    // away, and the socket is gone at once, not once a write that waits on the client is done.
    void close(bool abort = false);
    bool waiting() const { return m_reading && !m_closed; }

private:
    void read();
    void onRead(beast::error_code error);
    void answer(const http::request_parser<http::empty_body>::value_type& request);
    void reply(http::status status, const char* type, std::shared_ptr<const std::string> body, const char* security = kDataSecurity,
               const char* allow = nullptr, const std::string& page = {});
    void fail(http::status status, const std::string& line) {
        m_keepAlive = false;
        reply(status, "text/plain; charset=utf-8", std::make_shared<const std::string>(oneLine(line)));
    }
    void report(bool html, std::string_view query);

    // Whatever waits on the client, this long at most: the socket is closed when the timer ends.
    void expiresAfter(std::chrono::steady_clock::duration bound);

    tcp::socket m_socket;
    asio::steady_timer m_timer;
    Server& m_server;
    beast::flat_buffer m_buffer{kRequestLine + kHeaders + 4096};
    std::optional<http::request_parser<http::empty_body>> m_parser;
    std::shared_ptr<const std::string> m_body;  // held until the answer is written
    std::optional<http::response<http::span_body<const char>>> m_response;
    bool m_reading = false, m_closed = false, m_keepAlive = false, m_head = false;
    std::list<Session*>::iterator m_place;
};

class Server {
public:
    Server(asio::io_context& io, tcp::acceptor acceptor, std::wstring connection)
        : m_io(io), m_acceptor(std::move(acceptor)), m_connection(connection), m_now(connection), m_desk(std::move(connection)) {}

    void accept() {
        m_acceptor.async_accept(m_io, [this](beast::error_code error, tcp::socket socket) {
            if (!error) admit(std::move(socket));
            accept();
        });
    }
    asio::io_context& io() { return m_io; }
    LineNow& now() { return m_now; }
    ReportDesk& desk() { return m_desk; }
    const std::wstring& connection() const { return m_connection; }

    std::list<Session*>::iterator enter(Session* session) { return m_sessions.insert(m_sessions.end(), session); }
    void leave(std::list<Session*>::iterator place) { m_sessions.erase(place); }
    // A session begins to wait for a request: the last to be closed for room.
    void waits(std::list<Session*>::iterator place) { m_sessions.splice(m_sessions.end(), m_sessions, place); }

private:
    // Room is made by closing the connection that has waited longest for its request (an idle
    // one, a slow sender); where every connection is busy with an answer, the newcomer is told
    // 503 in one send that cannot wait, and closed.
    void admit(tcp::socket socket) {
        if (m_sessions.size() >= kMostConnections) {
            const auto waiting = std::find_if(m_sessions.begin(), m_sessions.end(), [](const Session* each) { return each->waiting(); });
            if (waiting == m_sessions.end()) {
                static constexpr char kBusy[] =
                    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 40\r\n"
                    "Connection: close\r\nRetry-After: 1\r\n\r\nthe server has too many connections now\n";
                beast::error_code ignored;
                socket.non_blocking(true, ignored);
                socket.send(asio::buffer(kBusy, sizeof kBusy - 1), 0, ignored);
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                socket.close(ignored);
                return;
            }
            (*waiting)->close(true);
        }
        std::make_shared<Session>(std::move(socket), *this)->start();
    }

    asio::io_context& m_io;
    tcp::acceptor m_acceptor;
    std::wstring m_connection;
    LineNow m_now;
    ReportDesk m_desk;
    std::list<Session*> m_sessions;  // open, the longest waiting for a request first
};

void Session::start() {
    m_place = m_server.enter(this);
    read();
}

void Session::close(bool abort) {
    if (m_closed) return;
    m_closed = true;
    m_server.leave(m_place);
    beast::error_code ignored;
    m_timer.cancel(ignored);
    if (abort) {
        m_socket.cancel(ignored);
        m_socket.set_option(asio::socket_base::linger(true, 0), ignored);
    }
    m_socket.shutdown(tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

void Session::expiresAfter(std::chrono::steady_clock::duration bound) {
    m_timer.expires_after(bound);
    m_timer.async_wait([self = shared_from_this()](beast::error_code error) {
        if (!error) self->close(true);
    });
}

void Session::read() {
    if (m_closed) return;
    m_parser.emplace();
    m_parser->header_limit(kRequestLine + kHeaders);
    m_parser->body_limit(0);
    m_reading = true;
    m_server.waits(m_place);
    expiresAfter(kSendWithin);
    http::async_read(m_socket, m_buffer, *m_parser, [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
}

void Session::onRead(beast::error_code error) {
    m_reading = false;
    if (m_closed) return;
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
        // Over the limit before the headers ended: a request line that does not end within
        // its bound is too long itself, else the headers are.
        const std::string_view text(static_cast<const char*>(m_buffer.data().data()), m_buffer.size());
        const bool lineTooLong = text.substr(0, kRequestLine).find('\n') == std::string_view::npos;
        if (lineTooLong) return fail(http::status::uri_too_long, "the request line is longer than 2048 bytes");
        return fail(http::status::request_header_fields_too_large, "the request's headers are longer than 8192 bytes");
    }
    if (error == http::error::end_of_stream || error == asio::error::operation_aborted ||
        error == asio::error::connection_reset || error == asio::error::eof) {
        return close();
    }
    if (error) return fail(http::status::bad_request, "not a request this server reads");
    const auto& request = m_parser->get();
    if (request.method_string().size() + request.target().size() + 11 > kRequestLine) {
        return fail(http::status::uri_too_long, "the request line is longer than 2048 bytes");
    }
    std::size_t headers = 0;
    for (const auto& field : request) headers += field.name_string().size() + field.value().size() + 4;
    if (headers > kHeaders) return fail(http::status::request_header_fields_too_large, "the request's headers are longer than 8192 bytes");
    answer(request);
}

void Session::answer(const http::request_parser<http::empty_body>::value_type& request) {
    m_keepAlive = request.keep_alive();
    m_head = request.method() == http::verb::head;
    if (request.method() != http::verb::get && !m_head) {
        m_keepAlive = false;
        return reply(http::status::method_not_allowed, "text/plain; charset=utf-8",
                     std::make_shared<const std::string>("only GET and HEAD\n"), kDataSecurity, "GET, HEAD");
    }
    const std::string_view target(request.target().data(), request.target().size());
    const std::size_t mark = target.find('?');
    const std::optional<std::string> path = decoded(target.substr(0, mark), false);
    const std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    const Route* route = nullptr;
    for (const Route& each : kRoutes) {
        if (path && *path == each.path) route = &each;
    }
    if (!route) {
        return reply(http::status::not_found, "text/plain; charset=utf-8", std::make_shared<const std::string>("no such page\n"));
    }
    switch (route->what) {
    case Path::Page: {
        const std::string once = nonce();
        return reply(http::status::ok, "text/html; charset=utf-8", std::make_shared<const std::string>(livePage(once)), nullptr, nullptr,
                     once);
    }
    case Path::Now:
        return reply(http::status::ok, "application/json; charset=utf-8", std::make_shared<const std::string>(m_server.now().json()));
    case Path::ReportJson: return report(false, query);
    case Path::ReportHtml: return report(true, query);
    }
}

void Session::report(bool html, std::string_view query) {
    const std::optional<std::vector<std::pair<std::string, std::string>>> given = parameters(query);
    if (!given) return fail(http::status::bad_request, "a query parameter has a broken %-escape");
    Arguments arguments;
    if (const std::optional<std::string> wrong = reportParameters(*given, m_server.connection(), arguments)) {
        return fail(http::status::bad_request, *wrong);
    }
    // The question as the desk keeps its answer: the page or the JSON, and what selects.
    std::string key = html ? "html" : "json";
    key += "|" + arguments.since + "|" + arguments.until + "|" + (arguments.boardId ? "=" + utf8(*arguments.boardId) : std::string("-"));
    for (const BoardLabel& label : kBoardLabels) {
        const std::optional<std::wstring>& value = arguments.labels.*label.value;
        key += "|" + (value ? "=" + utf8(*value) : std::string("-"));
    }
    key += "|" + utf8(arguments.groupBy->name);
    asio::io_context& io = m_server.io();
    expiresAfter(kReportWithin);
    m_server.desk().ask(key, arguments, html, [self = shared_from_this(), &io, html](std::shared_ptr<const ReportReply> answer) {
        asio::post(io, [self, answer, html] {
            if (self->m_closed) return;
            if (answer->status != 200) return self->fail(http::status(answer->status), answer->body);
            // The reply is kept by the desk: the answer points into it while it is written.
            self->m_body = std::shared_ptr<const std::string>(answer, &answer->body);
            self->reply(http::status::ok, answer->contentType, self->m_body, html ? kReportSecurity : kDataSecurity);
        });
    });
}

void Session::reply(http::status status, const char* type, std::shared_ptr<const std::string> body, const char* security,
                    const char* allow, const std::string& page) {
    m_body = std::move(body);
    m_response.emplace(status, 11);
    http::response<http::span_body<const char>>& response = *m_response;
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("Referrer-Policy", "no-referrer");
    if (security) {
        response.set("Content-Security-Policy", security);
    } else {
        char text[sizeof kPageSecurity + 64];
        std::snprintf(text, sizeof text, kPageSecurity, page.c_str(), page.c_str());
        response.set("Content-Security-Policy", text);
    }
    if (allow) response.set(http::field::allow, allow);
    response.keep_alive(m_keepAlive);
    response.content_length(m_body->size());
    if (!m_head) response.body() = {m_body->data(), m_body->size()};
    // The answer goes out at the client's pace, but no slower than this: a client that does not
    // read is closed, and holds no more than its one answer.
    expiresAfter(kTakeWithin);
    http::async_write(m_socket, response, [self = shared_from_this()](beast::error_code error, std::size_t) {
        self->m_response.reset();
        self->m_body.reset();
        if (error || !self->m_keepAlive) return self->close(bool(error));
        self->read();
    });
}

int refuse(const std::string& line) {
    std::fprintf(stderr, "KOVRA5120_GPIO_Line: %s\n", line.c_str());
    return 2;
}

// Ctrl+C (or the console closed) ends the server at once with status 0: it holds nothing that
// must be finished, and writes nothing.
BOOL WINAPI ended(DWORD) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), 0);
    return TRUE;
}

}  // namespace

int serve(const Arguments& arguments) {
    // Under qemu-user a 32-bit process with two threads alive crashes (Threads.h), and serve
    // reads the database on threads of its own so that no request ever waits on it. There it
    // does not start; the tests of an emulated machine serve with the x86_64 build.
    if (sizeof(void*) == 4 && linedb::oneThread()) {
        return refuse("serve reads the database on threads of its own, and KOVRA5120_ONE_THREAD=1 keeps this program to one");
    }
    beast::error_code error;
    const asio::ip::address address = asio::ip::make_address(arguments.listenHost, error);
    if (error) return refuse("--listen: '" + arguments.listenHost + "' is not an IP address");
    const std::string shown = (address.is_v6() ? "[" + arguments.listenHost + "]" : arguments.listenHost) + ":" +
                              std::to_string(arguments.listenPort);
    // A connection string the driver manager refuses is the command's error; a database that
    // does not answer yet is the line's state, which the page shows.
    linedb::OpenFailure why;
    if (!linedb::Connection::open(arguments.database, {5, 5}, why) && why.kind == linedb::OpenFailure::Kind::Refused) return refuse(why.text);

    asio::io_context io(1);
    tcp::acceptor acceptor(io);
    const tcp::endpoint endpoint(address, arguments.listenPort);
    acceptor.open(endpoint.protocol(), error);
    if (!error) {
        // Windows lets a socket with SO_REUSEADDR take a port another holds: this one holds its own.
        BOOL exclusive = TRUE;
        setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
        acceptor.bind(endpoint, error);
    }
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error == asio::error::address_in_use) return refuse("--listen " + shown + ": the port is in use");
    if (error) return refuse("--listen " + shown + ": cannot listen there (" + error.message() + ")");

    SetConsoleCtrlHandler(ended, TRUE);
    // The first line before the threads that may print theirs begin.
    std::printf("serve: the line at http://%s/ (Ctrl+C ends it)\n", shown.c_str());
    std::fflush(stdout);
    Server server(io, std::move(acceptor), arguments.database);
    server.accept();
    io.run();
    return 0;
}

}  // namespace line

// The build has no exceptions: where Asio or Beast would throw (only on a fault of the program
// itself, as every call here takes an error code), the server says so and ends.
namespace boost {
void throw_exception(const std::exception& what) {
    std::fprintf(stderr, "KOVRA5120_GPIO_Line: serve: %s\n", what.what());
    std::fflush(stderr);
    std::abort();
}
void throw_exception(const std::exception& what, const source_location&) { throw_exception(what); }
}  // namespace boost
