// The logger as a child process, and the station's never-waiting reads and writes of its pipes.
#include "LoggerLink.h"

#include "JobChild.h"
#include "Logger.h"

// Two pipes are made: the station writes requests and the logger reads them, and the logger writes
// replies and the station reads them. Both are made inheritable so the logger can take its ends as
// standard input and output. Each raw handle is wrapped as soon as it exists, so any early return
// closes whatever is already open.
std::optional<LoggerLink> LoggerLink::start(const std::wstring& program, std::string& error) {
    // Called right after the step that failed, so GetLastError still holds that step's code.
    const auto failed = [&](const char* what) {
        error = std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
        return std::nullopt;
    };
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE requestsRead = nullptr, requestsWrite = nullptr, repliesRead = nullptr, repliesWrite = nullptr;
    if (!CreatePipe(&requestsRead, &requestsWrite, &inheritable, logger::kPipeBytes)) return failed("no pipe for the logger");
    UniqueKernelHandle loggerIn(requestsRead), requests(requestsWrite);
    if (!CreatePipe(&repliesRead, &repliesWrite, &inheritable, logger::kPipeBytes)) return failed("no pipe for the logger");
    UniqueKernelHandle replies(repliesRead), loggerOut(repliesWrite);
    // Only the logger's ends go to it, and no end goes to the loopback test started later.
    SetHandleInformation(requests.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(replies.get(), HANDLE_FLAG_INHERIT, 0);
    // Standard error goes to NUL. Where nowhere holds no handle, the logger is given none rather
    // than a bad one.
    UniqueFileHandle nowhere(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = loggerIn.get();
    startup.hStdOutput = loggerOut.get();
    startup.hStdError = nowhere ? nowhere.get() : nullptr;
    // No console, so Ctrl+C on the station's reaches the station alone, which ends the run and
    // then its logger.
    std::optional<JobChild> child = startInJob(program, L"\"" + program + L"\" " + logger::kLoggerArgument, startup,
                                               DETACHED_PROCESS, nullptr, "the logger", "", error);
    if (!child) return std::nullopt;
    // When this returns, loggerIn, loggerOut and nowhere close here, so only the logger holds its
    // ends. Once it ends, PeekNamedPipe on the replies fails and poll marks the link gone.
    LoggerLink link(std::move(requests), std::move(replies));
    link.m_job = std::move(child->job);
    link.m_process = std::move(child->process);
    return link;
}

// Replaces any earlier writer and writes the first frame at once, so callers check ready() first.
// For example, a 40000-byte request goes as frames of 16384, 16384 and 7232 bytes: only the first
// is sent here, and each later one is sent by poll on a "more".
void LoggerLink::send(std::string request) {
    m_writer.emplace(std::move(request));
    writeNext();
}

// A failed or short write marks the link gone, with no retry. m_awaiting keeps ready() false until
// an answer line comes.
void LoggerLink::writeNext() {
    const std::string frame = m_writer->next();
    DWORD written = 0;
    if (!WriteFile(m_requests.get(), frame.data(), DWORD(frame.size()), &written, nullptr) || written != frame.size()) {
        m_gone = true;
        return;
    }
    m_awaiting = true;
}

// Whole lines already buffered are used first. After that, only the bytes PeekNamedPipe reports
// are read, so ReadFile never waits. A "more" while frames remain sends the next frame and loops,
// so the caller only sees the request's final answer. Any other answer drops the writer, which
// frees ready().
std::optional<logger::Reply> LoggerLink::poll() {
    for (;;) {
        const std::size_t newline = m_in.find('\n');
        if (newline != std::string::npos) {
            const logger::Reply reply = logger::readReply(std::string_view(m_in).substr(0, newline));
            m_in.erase(0, newline + 1);
            m_awaiting = false;
            if (reply.kind == logger::Reply::Kind::More && m_writer && !m_writer->done()) {
                writeNext();
                continue;
            }
            m_writer.reset();
            return reply;
        }
        // Checked only after the buffer is searched, so answers that came before the logger ended
        // are still returned.
        if (m_gone) return std::nullopt;
        DWORD available = 0;
        if (!PeekNamedPipe(m_replies.get(), nullptr, 0, nullptr, &available, nullptr)) {
            m_gone = true;  // the logger has ended: what it wrote before was read above
            return std::nullopt;
        }
        if (available == 0) return std::nullopt;
        std::string bytes(available, '\0');
        DWORD size = 0;
        if (!ReadFile(m_replies.get(), bytes.data(), available, &size, nullptr)) {
            m_gone = true;
            return std::nullopt;
        }
        m_in.append(bytes.data(), size);
    }
}

// Closing the requests' pipe gives the logger the end of its input. A link made from bare handles
// has no process and stops here. A second call also returns here, because m_process is already
// empty.
void LoggerLink::end(DWORD graceMs) {
    m_requests.reset();
    m_replies.reset();
    m_gone = true;
    if (!m_process) return;
    if (WaitForSingleObject(m_process.get(), graceMs) != WAIT_OBJECT_0) {
        // The wait after ending the job is bounded, so end never hangs on a logger that does not
        // go.
        TerminateJobObject(m_job.get(), 1);
        WaitForSingleObject(m_process.get(), 2000);
    }
    m_process.reset();
    m_job.reset();
}
