// The desk of `serve`'s reports: one report made at a time, answers kept for a minute.
#include "ReportDesk.h"

#include <cstdio>

#include "LineNow.h"
#include "Output.h"
#include "Report.h"

namespace line {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr Clock::duration kKeepFor = 60s;
// The answers kept at once, whatever their questions: a year's JSON is tens of megabytes.
constexpr std::size_t kKeptBytes = 64u << 20;

}  // namespace

// The worker thread runs work() from construction until the destructor stops it, reading
// m_connection and the shared maps under m_mutex.
ReportDesk::ReportDesk(std::wstring connection) : m_connection(std::move(connection)), m_worker([this] { work(); }) {}

// m_stop is set under the lock so the worker's wait cannot miss it; join waits for any report
// being made, so destruction may take as long as one report.
ReportDesk::~ReportDesk() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

// A kept answer younger than kKeepFor is handed over at once on the caller's thread; otherwise the
// answer joins the question under the same key, so every ask for one key before its report is done
// shares that one report, made with the first ask's arguments and html.
void ReportDesk::ask(const std::string& key, const Arguments& arguments, bool html, Answer answer) {
    std::shared_ptr<const ReportReply> kept;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_kept.find(key);
        if (found != m_kept.end() && Clock::now() - found->second.made < kKeepFor) {
            kept = found->second.reply;
        } else {
            auto [question, added] = m_questions.try_emplace(key);
            if (added) {
                question->second.arguments = arguments;
                question->second.html = html;
                m_order.push_back(key);
            }
            question->second.waiting.push_back(std::move(answer));
        }
    }
    // Answers are called outside the lock, so an answer that asks again does not block on m_mutex.
    if (kept) {
        answer(kept);
        return;
    }
    m_wake.notify_all();
}

void ReportDesk::work() {
    for (;;) {
        std::string key;
        Question question;
        {
            std::unique_lock lock(m_mutex);
            // Questions are made one at a time, in the order their keys were first asked.
            m_wake.wait(lock, [&] { return m_stop || !m_order.empty(); });
            if (m_stop) return;
            // The key stays at the front of m_order and in m_questions until make returns, so asks
            // meanwhile add to its waiting list rather than queue a second report.
            key = m_order.front();
            // Those who ask while it is made wait for this answer too: the question stays listed.
            question.arguments = m_questions[key].arguments;
            question.html = m_questions[key].html;
        }
        // make runs without the lock, so asks and kept answers go on while the database is read.
        std::shared_ptr<const ReportReply> reply = make(question);
        std::vector<Answer> waiting;
        {
            std::lock_guard lock(m_mutex);
            waiting = std::move(m_questions[key].waiting);
            m_questions.erase(key);
            m_order.pop_front();
            // Only a 200 reply is kept; a 503 still goes to everyone waiting, and the next ask
            // tries again.
            if (reply->status == 200) {
                // Expired answers go first, then the oldest, until the new one has room.
                std::size_t bytes = reply->body.size();
                for (auto it = m_kept.begin(); it != m_kept.end();) {
                    if (Clock::now() - it->second.made >= kKeepFor) it = m_kept.erase(it);
                    else bytes += (it++)->second.reply->body.size();
                }
                // For example, 40 MB and 20 MB kept plus a new 10 MB make 70 MB, over 64 MB, so
                // the older of the two goes: the 20 MB one leaves 50 MB, the 40 MB one leaves 30
                // MB.
                while (bytes > kKeptBytes && !m_kept.empty()) {
                    auto oldest = m_kept.begin();
                    for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
                        if (it->second.made < oldest->second.made) oldest = it;
                    }
                    bytes -= oldest->second.reply->body.size();
                    m_kept.erase(oldest);
                }
                // A body larger than kKeptBytes is sent to those waiting but not stored.
                if (reply->body.size() <= kKeptBytes) m_kept[key] = {Clock::now(), reply};
            }
        }
        for (const Answer& answer : waiting) answer(reply);
    }
}

std::shared_ptr<const ReportReply> ReportDesk::make(const Question& question) {
    auto reply = std::make_shared<ReportReply>();
    linedb::OpenFailure why;
    // The cursor is asked for since the JSON's boards may be many; makeReport gets m_connection
    // too, so it may open more connections of its own.
    std::optional<linedb::Connection> db = openReportConnection(m_connection, true, why);
    std::optional<std::string> failed = db ? linedb::lineOf(unreadableSchema(*db)) : why.text;
    Figures figures;
    std::string json;
    if (!failed) {
        std::function<bool(const std::string&)> write;
        // The page gets no writer, so only its boards are kept in figures; the JSON is gathered
        // whole into one string before it is answered.
        if (!question.html) write = [&](const std::string& text) {
            json += text;
            return true;
        };
        failed = linedb::lineOf(makeReport(*db, m_connection, selectionOf(question.arguments), write, question.html, figures));
    }
    if (failed) {
        // The database's own words go to the server's console; a viewer learns only that it failed.
        std::fprintf(stderr, "KOVRA5120_GPIO_Line: serve: a report failed: %s\n", failed->c_str());
        std::fflush(stderr);
        reply->status = 503;
        reply->body = "the line's database did not give the report; try again later\n";
        return reply;
    }
    if (question.html) {
        reply->contentType = "text/html; charset=utf-8";
        reply->body = pageHtml(figures, pageTime());
    } else {
        reply->contentType = "application/json; charset=utf-8";
        reply->body = safeJson(std::move(json));
    }
    return reply;
}

}  // namespace line
