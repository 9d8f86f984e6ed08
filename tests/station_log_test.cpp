// The station's log of a run (LineLog) and its logger (logger::serve), in this process, without
// the station program: the logger over real pipes on a thread of the test's own, against SQLite
// and the fixture's PostgreSQL, or a logger played by the test, which answers when the test
// says and so can be slow, silent, failing or gone. What each rule promises is read back from
// the database's rows, the spool and the lines the log said.
#include <windows.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "LineLog.h"
#include "Logger.h"
#include "LoggerProtocol.h"
#include "Spool.h"
#include "TestBoard.h"
#include "TestDatabase.h"
#include "WholeFile.h"

namespace {

using linedb::Row;
using logger::Reply;

// Two pipes: the station's ends for a LoggerLink, the logger's for whoever plays it.
struct Pipes {
    UniqueKernelHandle requestsRead, requestsWrite, repliesRead, repliesWrite;
    Pipes() {
        HANDLE read = nullptr, write = nullptr;
        EXPECT_TRUE(CreatePipe(&read, &write, nullptr, logger::kPipeBytes));
        requestsRead.reset(read);
        requestsWrite.reset(write);
        EXPECT_TRUE(CreatePipe(&read, &write, nullptr, logger::kPipeBytes));
        repliesRead.reset(read);
        repliesWrite.reset(write);
    }
    LoggerLink link() { return LoggerLink(std::move(requestsWrite), std::move(repliesRead)); }
};

// A logger played by the test: it reads whole requests and answers only when told to.
class PlayedLogger {
public:
    PlayedLogger(UniqueKernelHandle requests, UniqueKernelHandle replies)
        : m_requests(std::move(requests)), m_replies(std::move(replies)) {}
    // The next whole request, its frames answered "more" on the way; nothing if none came in
    // `waitMs` or the station closed its end.
    std::optional<std::string> request(DWORD waitMs = 5000) {
        std::string whole;
        for (const ULONGLONG deadline = GetTickCount64() + waitMs;;) {
            while (std::optional<logger::FrameReader::Frame> frame = m_frames.next()) {
                whole += frame->bytes;
                if (frame->last) return whole;
                answer(Reply::Kind::More);
            }
            DWORD available = 0;
            if (!PeekNamedPipe(m_requests.get(), nullptr, 0, nullptr, &available, nullptr)) {
                m_closed = true;
                return std::nullopt;
            }
            if (available == 0) {
                if (GetTickCount64() >= deadline) return std::nullopt;
                Sleep(10);
                continue;
            }
            std::string bytes(available, '\0');
            DWORD size = 0;
            ReadFile(m_requests.get(), bytes.data(), available, &size, nullptr);
            m_frames.add(std::string_view(bytes.data(), size));
        }
    }
    void answer(Reply::Kind kind, const std::string& text = {}, int count = 0) {
        Reply reply;
        reply.kind = kind;
        reply.error = linedb::Error("", text);
        reply.count = count;
        const std::string line = logger::replyLine(reply);
        DWORD written = 0;
        WriteFile(m_replies.get(), line.data(), DWORD(line.size()), &written, nullptr);
    }
    // Whether the station has closed its end (a read fails once what it wrote is read).
    bool closed() {
        while (!m_closed && request(0)) {
        }
        return m_closed;
    }
    void leave() {
        m_requests.reset();
        m_replies.reset();
    }

private:
    UniqueKernelHandle m_requests, m_replies;
    logger::FrameReader m_frames;
    bool m_closed = false;
};

// The key of a request, "open", "start", "beat"...; and a beat's cycles.
std::string kindOf(const std::optional<std::string>& request) {
    if (!request) return "(none)";
    const nlohmann::json json = nlohmann::json::parse(*request, nullptr, false);
    return json.is_object() && json.size() == 1 ? json.items().begin().key() : "(not a request)";
}
int beatCycles(const std::string& request) {
    const nlohmann::json json = nlohmann::json::parse(request, nullptr, false);
    return json.value("/beat/cycles_passed"_json_pointer, -1);
}

RunRecord runOf(const std::wstring& board) {
    RunRecord run;
    run.runId = newRunId();
    run.boardId = board;
    run.station = L"ST-1";
    run.kitVersion = "1.0.0.0";
    GetSystemTime(&run.start);
    return run;
}

RunRecord endedRun(RunRecord run, int cycles) {
    run.cyclesPassed = cycles;
    run.outcome = Outcome::Pass;
    GetSystemTime(&run.end);
    run.lastScreen = "[KOVRA-5120] Auto test GPI and GPO, Test times = " + std::to_string(cycles) + "\r\n";
    return run;
}

class StationLog : public TestBoard {
protected:
    void SetUp() override {
        TestBoard::SetUp();
        m_spool = m_folder + L"\\spool";
        SetEnvironmentVariableW(L"KOVRA5120_SPOOL", m_spool.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"KOVRA5120_SPOOL", nullptr);
        TestBoard::TearDown();
    }
    LineLog::Say out() {
        return [this](const std::string& line) { m_said.push_back(line); };
    }
    LineLog::Say warn() {
        return [this](const std::string& line) { m_warned.push_back(line); };
    }
    // The log opened on a logger the test plays, which has said "opened".
    LineLog openPlayed(Pipes& pipes, PlayedLogger& played, const LineLog::Bounds& bounds = {1000, 1000, 100}) {
        LoggerLink link = pipes.link();
        std::optional<std::string> refused;
        std::thread opener([&] {
            EXPECT_EQ(kindOf(played.request()), "open");
            played.answer(Reply::Kind::Opened);
        });
        LineLog log = LineLog::open(std::move(link), L"Driver={SQLite3};Database=/nowhere/line.db", bounds, out(), warn(), refused);
        opener.join();
        EXPECT_EQ(refused, std::nullopt);
        EXPECT_TRUE(log.logging());
        return log;
    }
    std::vector<std::wstring> spooled() const { return linedb::spooledRecords(); }
    std::string spooledRunId() const {
        const std::vector<std::wstring> files = spooled();
        if (files.size() != 1) return "(" + std::to_string(files.size()) + " records in the spool)";
        const std::optional<RunRecord> run = readRecord(readWhole(files[0]).value_or(""));
        return run ? utf8(run->runId) : "(no record)";
    }

    std::wstring m_spool;
    std::vector<std::string> m_said, m_warned;
};

// ---- With the logger itself, on a real database ----

class StationLogDatabase : public StationLog, public ::testing::WithParamInterface<TestDatabase> {
protected:
    void SetUp() override {
        StationLog::SetUp();
        m_connection = testConnection(GetParam(), m_folder);
        ASSERT_FALSE(m_connection.empty());
    }
    std::vector<Row> runRow(const RunRecord& run) {
        return readRows(m_connection, L"SELECT outcome, cycles_passed, last_screen FROM burnin_run WHERE run_id = ?",
                        {linedb::Value::of(std::wstring_view(run.runId))});
    }
    std::vector<Row> pairRows(const RunRecord& run) {
        return readRows(m_connection, L"SELECT \"output\", result FROM burnin_pair WHERE run_id = ? ORDER BY \"output\"",
                        {linedb::Value::of(std::wstring_view(run.runId))});
    }
    std::wstring m_connection;
};

// A run as the station logs it: the RUNNING row, the heartbeats, the spool of an earlier run
// uploaded, and the end with a screen far longer than a frame, all in the database and nothing
// left in the spool.
TEST_P(StationLogDatabase, ARunIsLoggedWholeThroughTheLogger) {
    const RunRecord earlier = endedRun(runOf(L"B-earlier"), 3);
    std::string error;
    ASSERT_TRUE(linedb::spoolRecord(earlier, error)) << error;

    Pipes pipes;
    std::thread logger([&, requests = std::move(pipes.requestsRead), replies = std::move(pipes.repliesWrite)] {
        logger::serve(requests.get(), replies.get());
    });
    std::optional<std::string> refused;
    LineLog log = LineLog::open(pipes.link(), m_connection, {}, out(), warn(), refused);
    EXPECT_EQ(refused, std::nullopt);
    ASSERT_TRUE(log.logging()) << testing::PrintToString(m_warned);

    RunRecord run = runOf(L"B-logged");
    log.started(run);
    log.uploadSpool();
    for (int cycle = 1; cycle <= 3; ++cycle) {
        run.cyclesPassed = cycle;
        log.passed(run);
    }
    // Until the logger has had the heartbeats, the row says RUNNING.
    for (const ULONGLONG deadline = GetTickCount64() + 10000; GetTickCount64() < deadline; Sleep(20)) {
        log.poll();
        const std::vector<Row> row = runRow(run);
        if (!row.empty() && row[0][1] == "3") break;
    }
    EXPECT_EQ(runRow(run), (std::vector<Row>{{"RUNNING", "3", {}}}));
    RunRecord ended = endedRun(run, 4);
    ended.lastScreen = std::string(3 * logger::kFrameBytes + 17, 'x') + "\r\n";
    log.finished(ended);
    logger.join();  // the log closed the logger's pipe: it has ended by itself

    EXPECT_EQ(runRow(ended), (std::vector<Row>{{"PASS", "4", ended.lastScreen}}));
    EXPECT_EQ(pairRows(ended), (std::vector<Row>{{"GPO_06", "PASS"}, {"GPO_07", "PASS"}, {"GPO_10", "PASS"}, {"GPO_11", "PASS"}}));
    EXPECT_EQ(runRow(earlier), (std::vector<Row>{{"PASS", "3", earlier.lastScreen}}));
    EXPECT_EQ(m_said, (std::vector<std::string>{"logged 1 record of the spool"}));
    EXPECT_EQ(m_warned, std::vector<std::string>{});
    EXPECT_EQ(spooled(), std::vector<std::wstring>{});
}

INSTANTIATE_TEST_SUITE_P(Drivers, StationLogDatabase, ::testing::ValuesIn(kTestDatabases), testDatabaseName);

// A failure crosses the pipe in its parts, so that the station could tell "no answer" from
// "refused" by them; a reply whose failure lacks a part, or names no fault the kit knows, is none.
TEST(LoggerReply, CarriesAFailureInItsParts) {
    Reply lost;
    lost.kind = Reply::Kind::Lost;
    lost.error = linedb::Error("PostgreSQL Unicode on 127.0.0.1:5432", "a statement", "42501", 7, "permission denied for table burnin_run");
    lost.error.hint = "grant the station's role INSERT";
    lost.error.fault = linedb::Fault::RefusesAll;
    const Reply read = logger::readReply(logger::replyLine(lost));
    EXPECT_EQ(read.kind, Reply::Kind::Lost);
    EXPECT_EQ(read.error.where, lost.error.where);
    EXPECT_EQ(read.error.doing, "a statement");
    EXPECT_EQ(read.error.state, "42501");
    EXPECT_EQ(read.error.native, 7);
    EXPECT_EQ(read.error.message, lost.error.message);
    EXPECT_EQ(read.error.fault, linedb::Fault::RefusesAll);
    EXPECT_EQ(read.error.line(), "PostgreSQL Unicode on 127.0.0.1:5432: a statement: [42501] permission denied for table burnin_run "
                                 "(grant the station's role INSERT)");

    for (const char* broken : {R"({"lost": "the disk is full"})",
                               R"({"refused": {"where": "w", "doing": "", "state": "", "message": "m", "hint": "", "fault": "no_answer"}})",
                               R"({"no_answer": {"where": "w", "doing": "", "state": "", "native": 0, "message": "m", "hint": "", "fault": "late"}})"}) {
        EXPECT_EQ(logger::readReply(broken).kind, Reply::Kind::Unknown) << broken;
    }
}

// A connection string the driver manager refuses is the caller's bad argument; one that names
// a database that cannot be reached is a run that is not logged, and says so once.
TEST_F(StationLog, TheLoggersFirstAnswerDecidesTheRun) {
    struct Case {
        std::wstring connection;
        bool refused;
        std::string warning;  // a pattern of the one line, where not refused
    };
    const Case cases[] = {
        {L"Driver={No Such Driver};Server=db.line;Pwd=Pw-zz9secret", true, ""},
        {L"Driver={SQLite3};Database=" + wide(unixPath(m_folder)) + L"/no-such-folder/line.db", false,
         "this run is not logged: SQLite3 on .*/no-such-folder/line.db: .*; its record goes to the spool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(narrow(c.connection));
        m_warned.clear();
        Pipes pipes;
        std::thread logger([requests = std::move(pipes.requestsRead), replies = std::move(pipes.repliesWrite)] {
            logger::serve(requests.get(), replies.get());
        });
        std::optional<std::string> refused;
        LineLog log = LineLog::open(pipes.link(), c.connection, {}, out(), warn(), refused);
        logger.join();  // the log has ended its logger either way
        EXPECT_FALSE(log.logging());
        EXPECT_EQ(refused.has_value(), c.refused);
        if (c.refused) {
            EXPECT_TRUE(refused->starts_with("No Such Driver on db.line: ")) << *refused;
            EXPECT_EQ(refused->find("Pw-zz9"), std::string::npos) << *refused;
            EXPECT_EQ(m_warned, std::vector<std::string>{});
        } else {
            ASSERT_EQ(m_warned.size(), 1u);
            EXPECT_TRUE(std::regex_match(m_warned[0], std::regex(c.warning))) << m_warned[0];
            const RunRecord run = endedRun(runOf(L"B-unlogged"), 1);
            log.finished(run);
            EXPECT_EQ(spooledRunId(), utf8(run.runId));
            DeleteFileW(spooled().at(0).c_str());
        }
    }
}

// ---- With a logger the test plays ----

// A logger inside a call keeps getting nothing; the heartbeats that wait meanwhile are one, the
// latest; when it answers, that one goes next.
TEST_F(StationLog, OnlyTheLatestHeartbeatWaits) {
    Pipes pipes;
    PlayedLogger played(std::move(pipes.requestsRead), std::move(pipes.repliesWrite));
    LineLog log = openPlayed(pipes, played);
    RunRecord run = runOf(L"B-slow");
    log.started(run);
    EXPECT_EQ(kindOf(played.request()), "start");
    for (int cycle = 1; cycle <= 30; ++cycle) {
        run.cyclesPassed = cycle;
        log.passed(run);
        log.poll();
    }
    EXPECT_EQ(played.request(200), std::nullopt) << "a request went before the last was answered";
    played.answer(Reply::Kind::Done);
    log.poll();
    const std::optional<std::string> beat = played.request();
    ASSERT_EQ(kindOf(beat), "beat");
    EXPECT_EQ(beatCycles(*beat), 30);
    played.answer(Reply::Kind::Done);
    log.poll();
    EXPECT_EQ(played.request(200), std::nullopt) << "heartbeats were queued";

    const RunRecord ended = endedRun(run, 30);
    log.finished(ended);
    EXPECT_EQ(kindOf(played.request()), "end");
    EXPECT_EQ(spooledRunId(), utf8(ended.runId)) << "the end went unanswered";
}

// The end waits a bounded time for a logger that does not answer, then spools the record and
// ends the logger; a logger that says the database failed, or that ends, is not waited for.
TEST_F(StationLog, AnEndTheLoggerDoesNotConfirmGoesToTheSpool) {
    struct Case {
        const char* name;
        std::optional<Reply::Kind> answer;  // to the heartbeat; nothing: never answered
        bool leaves;                        // the logger ends instead
        std::vector<std::string> warnings;  // patterns
    };
    const Case cases[] = {
        {"silent", std::nullopt, false,
         {"this run is not logged: SQLite3 on /nowhere/line.db: the database did not confirm the run's end in 1 s; its record "
          "goes to the spool",
          "the run's record is in the spool: .*\\.json"}},
        {"failing", Reply::Kind::Lost, false,
         {"this run is not logged from here on: the disk is full; its record goes to the spool",
          "the run's record is in the spool: .*\\.json"}},
        {"gone", std::nullopt, true,
         {"this run is not logged from here on: SQLite3 on /nowhere/line.db: the logger ended; its record goes to the spool",
          "the run's record is in the spool: .*\\.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_warned.clear();
        Pipes pipes;
        PlayedLogger played(std::move(pipes.requestsRead), std::move(pipes.repliesWrite));
        LineLog log = openPlayed(pipes, played);
        RunRecord run = runOf(L"B-unconfirmed");
        run.cyclesPassed = 1;
        log.passed(run);
        EXPECT_EQ(kindOf(played.request()), "beat");
        if (c.answer) played.answer(*c.answer, "the disk is full");
        if (c.leaves) played.leave();
        const ULONGLONG before = GetTickCount64();
        const RunRecord ended = endedRun(run, 2);
        log.finished(ended);
        EXPECT_LE(GetTickCount64() - before, 1000u + 500u) << "the end waited past its bound";
        EXPECT_FALSE(log.logging());
        ASSERT_EQ(m_warned.size(), c.warnings.size()) << testing::PrintToString(m_warned);
        for (std::size_t i = 0; i < c.warnings.size(); ++i) {
            EXPECT_TRUE(std::regex_match(m_warned[i], std::regex(c.warnings[i]))) << m_warned[i];
        }
        EXPECT_EQ(spooledRunId(), utf8(ended.runId));
        if (!c.leaves) {
            EXPECT_TRUE(played.closed()) << "the logger was not ended";
        }
        for (const std::wstring& file : spooled()) DeleteFileW(file.c_str());
    }
}

// A logger that never gives its first answer holds the station only for the bound: the run is
// not logged and says so.
TEST_F(StationLog, ALoggerSilentAtTheStartIsNotWaitedFor) {
    Pipes pipes;
    PlayedLogger played(std::move(pipes.requestsRead), std::move(pipes.repliesWrite));
    std::optional<std::string> refused;
    const ULONGLONG before = GetTickCount64();
    LineLog log = LineLog::open(pipes.link(), L"Driver={PostgreSQL Unicode};Server=db.line;Port=5432;Pwd=x", {1000, 1000, 100},
                                out(), warn(), refused);
    EXPECT_LE(GetTickCount64() - before, 1500u);
    EXPECT_EQ(kindOf(played.request(0)), "open");
    EXPECT_FALSE(log.logging());
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_EQ(m_warned, (std::vector<std::string>{"this run is not logged: PostgreSQL Unicode on db.line:5432: no answer in 1 s; its "
                                                   "record goes to the spool"}));
    EXPECT_TRUE(played.closed());
}

}  // namespace
