// The reports `serve` gives (/report.json, /report.html): made one at a time on a thread of
// their own, each on a connection of its own, and the same question within a minute answered
// from the last answer, so that no number of viewers reads a year of runs twice at once.
//
// For example, given const std::wstring& connectionString, const line::Arguments& arguments:
//   line::ReportDesk desk(connectionString);
//   desk.ask("json|2026-12-01", arguments, false, [](std::shared_ptr<const line::ReportReply> reply) { (void)reply->body; });
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Arguments.h"

namespace line {

struct ReportReply {
    unsigned status = 200;
    const char* contentType = "text/plain; charset=utf-8";
    std::string body;
};

class ReportDesk {
public:
    using Answer = std::function<void(std::shared_ptr<const ReportReply>)>;

    explicit ReportDesk(std::wstring connection);
    ~ReportDesk();
    ReportDesk(const ReportDesk&) = delete;
    ReportDesk& operator=(const ReportDesk&) = delete;

    // Asks for the report of `arguments` (checked already), as its page or its JSON; `key` names
    // the question. `answer` is called once: at once from the last answer, else on the desk's
    // thread once the report is made.
    void ask(const std::string& key, const Arguments& arguments, bool html, Answer answer);

private:
    struct Question {
        Arguments arguments;
        bool html = false;
        std::vector<Answer> waiting;
    };
    struct Kept {
        std::chrono::steady_clock::time_point made;
        std::shared_ptr<const ReportReply> reply;
    };
    void work();
    std::shared_ptr<const ReportReply> make(const Question& question);

    const std::wstring m_connection;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::map<std::string, Question> m_questions;  // asked, not yet answered
    std::deque<std::string> m_order;              // the questions' keys, oldest first
    std::map<std::string, Kept> m_kept;
    std::thread m_worker;
};

}  // namespace line
