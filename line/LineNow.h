// What `serve` knows of the line now: the latest run of each place of the rack, today's figures
// and the last 30 days' burn-in, read by threads of their own and kept in memory, so that every
// request is answered from there at once and the database's load is the same for any number of
// viewers. A frozen or dead database stops only those threads; the answers say since when it
// has not answered.
//
// For example, given const std::wstring& connectionString:
//   line::LineNow now(connectionString);  // starts reading
//   std::string json = now.json();        // /now.json, never waiting on the database
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace line {

// The latest run started on a place: the fixture where its station was given one, else the station.
struct Place {
    std::string place, runId, boardId, station, outcome, startedAt, heartbeatAt;
    std::optional<std::string> part, revision, lot, failingInput, failingPhase;
    std::int64_t cyclesPassed = 0;
    std::int64_t heartbeatAgeS = 0;  // by the database's clock, when read
    std::optional<std::int64_t> failingCycle, plannedCycles, plannedMinutes;
};

class LineNow {
public:
    explicit LineNow(std::wstring connection);
    ~LineNow();
    LineNow(const LineNow&) = delete;
    LineNow& operator=(const LineNow&) = delete;

    // The document of /now.json, made of the figures last read.
    std::string json() const;

private:
    struct Places {
        std::vector<Place> places;
        std::chrono::steady_clock::time_point read;  // when their ages were the database's
    };
    void watch();
    void readFigures();
    void answered(bool ok);
    bool stopping(std::chrono::steady_clock::duration wait);

    const std::wstring m_connection;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false, m_figuresWanted = true;
    std::shared_ptr<const Places> m_places;
    std::shared_ptr<const nlohmann::ordered_json> m_today, m_burnIn;
    std::optional<std::string> m_answeredAt;                // UTC, ISO
    std::chrono::steady_clock::time_point m_answeredWhen;
    bool m_lastFailed = true;
    std::thread m_watcher, m_figures;
};

// JSON as it is, but '<', '>' and '&' written as escapes.
std::string safeJson(std::string text);

}  // namespace line
