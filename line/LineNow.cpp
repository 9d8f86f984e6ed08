// The line now, as `serve` keeps it: a watcher that asks the database once a second whether
// anything changed (from the indexes it has) and reads the places again only then, and a reader
// of today's figures and the burn-in, through the report's own code, at most every few seconds.
#include "LineNow.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "BurnInQueries.h"
#include "Filter.h"
#include "Output.h"
#include "Queries.h"
#include "Report.h"
#include "Schema.h"
#include "Text.h"

namespace line {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The watcher's question and the places are short reads: a database that takes longer than
// this has stopped answering for the viewers too.
constexpr linedb::Timeouts kWatchTimeouts{5, 3};
constexpr Clock::duration kWatchEvery = 1s;
// A database whose last answer is older than this is "not answering": the watcher asks every
// second, and each of its statements is bounded by kWatchTimeouts.
constexpr Clock::duration kAnswerWithin = 5s;
// Today's figures and the burn-in read a day's and a month's runs: again when a run started or
// ended, no sooner than kFiguresAtMost after the last read, and every kFiguresEvery whatever
// happened (the lost runs and the day's edge change with time alone).
constexpr Clock::duration kFiguresAtMost = 5s, kFiguresEvery = 30s;
// A place shows its latest run of the last this many days: a place silent longer is off the rack.
constexpr int kPlaceDays = 7;
constexpr int kBurnInDays = 30;
constexpr const char* kTodayKeys[] = {"runs", "outcomes", "first_pass_yield", "final_yield", "running", "lost"};

// A UTC day, YYYY-MM-DD, this many days before today.
std::string dayBefore(int days) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    return isoTime(daysAfter(now, -days)).substr(0, 10);
}

std::string utcNow() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    return isoTime(now);
}

std::optional<std::int64_t> integer(const std::optional<std::string>& cell) {
    if (!cell) return std::nullopt;
    return std::atoll(cell->c_str());
}

Json orNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json orNull(const std::optional<std::int64_t>& number) { return number ? Json(*number) : Json(nullptr); }

// The run's plan where the schema has it (version 4 on): the columns the places read, or nulls.
std::wstring planColumns(linedb::Connection& db) {
    const std::optional<int> version = linedb::schemaVersion(db);
    return version && *version >= 4 ? L"planned_cycles, planned_minutes" : L"NULL, NULL";
}

// Has anything changed? The RUNNING rows by the outcome's index (how many, their latest
// heartbeat and cycles: a heartbeat or a cycle passed) and the latest start by the start's (a
// run begun); a run that ended leaves the RUNNING rows. Cells 0 and 3 change when a run starts or
// ends.
constexpr wchar_t kChanged[] =
    L"SELECT COUNT(*), MAX(heartbeat_at), SUM(cycles_passed), (SELECT MAX(started_at) FROM burnin_run) FROM burnin_run"
    L" WHERE outcome = 'RUNNING'";

// The places: each place's latest run among those of the last kPlaceDays.
std::wstring placesQuery(const linedb::Dialect& dialect, const std::wstring& plan) {
    return L"SELECT place, run_id, board_id, station, outcome, started_at, heartbeat_at, age, part_number, revision, lot, failing_input,"
           L" failing_phase, failing_cycle, cycles_passed, " + plan +
           L" FROM (SELECT COALESCE(fixture, station) AS place, run_id, board_id, station, outcome, started_at, heartbeat_at, " +
           dialect.heartbeatAge + L" AS age, part_number, revision, lot, failing_input, failing_phase, failing_cycle, cycles_passed, " +
           plan + L", ROW_NUMBER() OVER (PARTITION BY COALESCE(fixture, station) ORDER BY started_at DESC, run_id DESC) AS nth"
           L" FROM burnin_run WHERE started_at >= ?) latest WHERE nth = 1";
}

Place placeOf(const linedb::Row& row) {
    Place place;
    place.place = row[0].value_or("");
    place.runId = row[1].value_or("");
    place.boardId = row[2].value_or("");
    place.station = row[3].value_or("");
    place.outcome = row[4].value_or("");
    place.startedAt = isoText(row[5]);
    place.heartbeatAt = isoText(row[6]);
    place.heartbeatAgeS = integer(row[7]).value_or(0);
    place.part = row[8];
    place.revision = row[9];
    place.lot = row[10];
    place.failingInput = row[11];
    place.failingPhase = row[12];
    place.failingCycle = integer(row[13]);
    place.cyclesPassed = integer(row[14]).value_or(0);
    place.plannedCycles = integer(row[15]);
    place.plannedMinutes = integer(row[16]);
    return place;
}

// Prints what the database does when it changes (not every second), in words only.
class Said {
public:
    void say(const std::string& line) {
        if (line == m_last) return;
        m_last = line;
        std::fprintf(stderr, "KOVRA5120_GPIO_Line: serve: %s\n", line.c_str());
        std::fflush(stderr);
    }

private:
    std::string m_last;
};

}  // namespace

LineNow::LineNow(std::wstring connection)
    : m_connection(std::move(connection)), m_places(std::make_shared<Places>()), m_watcher([this] { watch(); }),
      m_figures([this] { readFigures(); }) {}

LineNow::~LineNow() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_watcher.join();
    m_figures.join();
}

bool LineNow::stopping(Clock::duration wait) {
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, wait, [&] { return m_stop; });
}

void LineNow::answered(bool ok) {
    std::lock_guard lock(m_mutex);
    m_lastFailed = !ok;
    if (!ok) return;
    m_answeredAt = utcNow();
    m_answeredWhen = Clock::now();
}

void LineNow::watch() {
    Said said;
    std::optional<linedb::Connection> db;
    std::wstring plan;
    std::optional<linedb::Row> last;
    Clock::time_point next = Clock::now();
    while (!stopping(next - Clock::now())) {
        next = Clock::now() + kWatchEvery;
        if (!db) {
            linedb::OpenFailure why;
            db = linedb::Connection::open(m_connection, kWatchTimeouts, why);
            std::optional<std::string> unreadable = db ? linedb::lineOf(unreadableSchema(*db)) : why.text;
            if (unreadable) {
                said.say(*unreadable);
                db.reset();
                answered(false);
                continue;
            }
            plan = planColumns(*db);
            last.reset();
        }
        const std::optional<std::vector<linedb::Row>> changed = db->query(kChanged);
        bool ok = changed && changed->size() == 1;
        const bool startsOrEnds = ok && (!last || (*changed)[0][0] != (*last)[0] || (*changed)[0][3] != (*last)[3]);
        if (ok && startsOrEnds) {
            auto places = std::make_shared<Places>();
            const SYSTEMTIME since = midnight(dayBefore(kPlaceDays));
            ok = db->forEachRow(placesQuery(db->dialect(), plan), {linedb::Value::of(since)}, [&](const linedb::Row& row) {
                places->places.push_back(placeOf(row));
                return true;
            });
            // In the order of the places' names' codes, as the report orders what it names.
            std::sort(places->places.begin(), places->places.end(), [](const Place& a, const Place& b) { return a.place < b.place; });
            places->read = Clock::now();
            if (ok) {
                std::lock_guard lock(m_mutex);
                m_places = std::move(places);
                m_figuresWanted = true;
            }
            m_wake.notify_all();
        } else if (ok && (*changed)[0] != *last) {
            // Only the runs on burn-in moved: their cycles and heartbeats, by the outcome's index.
            std::shared_ptr<const Places> before;
            {
                std::lock_guard lock(m_mutex);
                before = m_places;
            }
            auto places = std::make_shared<Places>(*before);
            ok = db->forEachRow(L"SELECT run_id, cycles_passed, heartbeat_at, " + std::wstring(db->dialect().heartbeatAge) +
                                    L" FROM burnin_run WHERE outcome = 'RUNNING'",
                                {}, [&](const linedb::Row& row) {
                                    for (Place& place : places->places) {
                                        if (place.runId != row[0].value_or("")) continue;
                                        place.cyclesPassed = integer(row[1]).value_or(0);
                                        place.heartbeatAt = isoText(row[2]);
                                        place.heartbeatAgeS = integer(row[3]).value_or(0);
                                    }
                                    return true;
                                });
            places->read = Clock::now();
            if (ok) {
                std::lock_guard lock(m_mutex);
                m_places = std::move(places);
            }
        }
        if (!ok) {
            said.say("the database does not answer: " + db->error());
            db.reset();
            answered(false);
            continue;
        }
        // Read only: no transaction is left open between the questions.
        db->rollback();
        last = (*changed)[0];
        said.say("the database answers");
        answered(true);
    }
}

void LineNow::readFigures() {
    Said said;
    std::optional<linedb::Connection> db;
    Clock::time_point lastRead{};
    bool any = false;
    while (!stopping(1s)) {
        {
            std::lock_guard lock(m_mutex);
            const Clock::duration since = Clock::now() - lastRead;
            if (any && !(m_figuresWanted && since >= kFiguresAtMost) && since < kFiguresEvery) continue;
            m_figuresWanted = false;
        }
        lastRead = Clock::now();
        any = true;
        if (!db) {
            linedb::OpenFailure why;
            db = openReportConnection(m_connection, true, why);
            std::optional<std::string> unreadable = db ? linedb::lineOf(unreadableSchema(*db)) : why.text;
            if (unreadable) {
                said.say("today's figures: " + *unreadable);
                db.reset();
                continue;
            }
        }
        const std::string today = dayBefore(0);
        Selection day;
        day.period = {today, today};
        Figures figures;
        std::optional<std::string> failed = linedb::lineOf(line::readFigures(*db, day, figures, nullptr, [](const Board&) { return true; }));
        // The report's own keys for the day, as its JSON has them.
        Json whole = failed ? Json() : Json::parse(jsonHead(figures) + jsonTail(figures, false), nullptr, false);
        auto todayJson = std::make_shared<Json>(Json::object());
        if (!failed && whole.is_object()) {
            for (const char* key : kTodayKeys) (*todayJson)[key] = whole[key];
        }
        Selection month;
        month.period = {dayBefore(kBurnInDays - 1), today};
        BurnInCounts counts;
        if (!failed && !db->beginSnapshot()) failed = db->error();
        if (!failed && db->dialect().reportSession && !db->execute(db->dialect().reportSession)) failed = db->error();
        if (!failed) failed = linedb::lineOf(readFirstRuns(*db, month, counts));
        if (!failed) failed = linedb::lineOf(readPlaces(*db, month, counts));
        if (!failed) {
            if (const std::optional<std::string> wrong = burnInCountsError(counts)) failed = "the burn-in's counts are not a line's: " + *wrong;
        }
        if (failed) {
            said.say("today's figures: " + *failed);
            db.reset();
            std::lock_guard lock(m_mutex);
            m_figuresWanted = true;
            continue;
        }
        db->rollback();
        auto burnIn = std::make_shared<Json>(burnInJson(burnInFigures(counts)));
        said.say("today's figures read");
        std::lock_guard lock(m_mutex);
        m_today = std::move(todayJson);
        m_burnIn = std::move(burnIn);
    }
}

std::string LineNow::json() const {
    std::shared_ptr<const Places> places;
    std::shared_ptr<const Json> today, burnIn;
    std::optional<std::string> answeredAt;
    bool ok;
    {
        std::lock_guard lock(m_mutex);
        places = m_places;
        today = m_today;
        burnIn = m_burnIn;
        answeredAt = m_answeredAt;
        ok = answeredAt && !m_lastFailed && Clock::now() - m_answeredWhen <= kAnswerWithin;
    }
    Json out = Json::object();
    out["generated_at"] = utcNow();
    out["database"] = {{"state", ok ? "ok" : "not answering"}, {"answered_at", orNull(answeredAt)}};
    // The ages go on from when they were read, whether or not the database answers since.
    const std::int64_t since = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - places->read).count();
    Json& tiles = out["places"] = Json::array();
    for (const Place& place : places->places) {
        const bool running = place.outcome == "RUNNING";
        const std::int64_t age = place.heartbeatAgeS + since;
        tiles.push_back({{"place", place.place},
                         {"board_id", place.boardId},
                         {"station", place.station},
                         {"part_number", orNull(place.part)},
                         {"revision", orNull(place.revision)},
                         {"lot", orNull(place.lot)},
                         {"outcome", place.outcome},
                         {"lost", running && age > kLostSeconds},
                         {"cycles_passed", place.cyclesPassed},
                         {"planned_cycles", orNull(place.plannedCycles)},
                         {"planned_minutes", orNull(place.plannedMinutes)},
                         {"started_at", place.startedAt},
                         {"heartbeat_at", place.heartbeatAt},
                         {"heartbeat_age_s", running ? Json(age) : Json(nullptr)},
                         {"failing_input", orNull(place.failingInput)},
                         {"failing_phase", orNull(place.failingPhase)},
                         {"failing_cycle", orNull(place.failingCycle)}});
    }
    out["today"] = today ? *today : Json(nullptr);
    out["burn_in"] = burnIn ? *burnIn : Json(nullptr);
    out["links"] = {{"today", "/report.html?since=" + dayBefore(0)}, {"week", "/report.html?since=" + dayBefore(6)}};
    return safeJson(out.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string safeJson(std::string text) {
    // '<', '>' and '&' stand only inside strings in JSON: as escapes, no text of the database's
    // reads as markup, whatever reads the answer as what.
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else out += c;
    }
    return out;
}

}  // namespace line
