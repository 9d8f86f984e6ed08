// The report's parts read at once: a part on a thread and a connection of its own, and the
// boards' two halves, each fetched on a thread of its own into a bounded queue and merged by
// board id on the report's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Figures.h"
#include "Odbc.h"

namespace line {

// A part of the report read on a thread of its own, on a connection of its own: from the start
// until join(), which every path out of the report calls. `atEnd` runs last on the thread,
// whatever happened.
class Beside {
public:
    using Read = std::function<std::optional<linedb::Error>(linedb::Connection&)>;
    Beside(linedb::Connection& db, Read read, std::function<void()> atEnd = {})
        : m_thread([this, &db, read = std::move(read), atEnd = std::move(atEnd)] {
              m_failure = read(db);
              if (atEnd) atEnd();
          }) {}
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    ~Beside() { join(); }
    // Waits for the part; its failure, or nothing.
    const std::optional<linedb::Error>& join() {
        if (m_thread.joinable()) m_thread.join();
        return m_failure;
    }

private:
    std::optional<linedb::Error> m_failure;
    std::thread m_thread;
};

// Boards fetched on one thread and handed on by another, a batch at a time. A few batches at
// most wait, so that a year of boards never piles up here.
class BoardQueue {
public:
    static constexpr std::size_t kBatch = 512, kMostBatches = 32;

    // Waits for room; false once the boards are no longer wanted.
    bool push(std::vector<Board>&& batch) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_batches.size() < kMostBatches || m_stopped; });
        if (m_stopped) return false;
        m_batches.push_back(std::move(batch));
        m_changed.notify_all();
        return true;
    }
    // The fetching thread's end: no more batches.
    void finish() { set(m_finished); }
    // The next batch; nothing once every batch is taken and the fetching has finished.
    std::optional<std::vector<Board>> pop() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_batches.empty() || m_finished; });
        if (m_batches.empty()) return std::nullopt;
        std::vector<Board> batch = std::move(m_batches.front());
        m_batches.pop_front();
        m_changed.notify_all();
        return batch;
    }
    // No more boards are wanted: a fetching thread that waits for room stops.
    void stop() { set(m_stopped); }

private:
    void set(bool& flag) {
        std::lock_guard lock(m_mutex);
        flag = true;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::vector<Board>> m_batches;
    bool m_finished = false, m_stopped = false;
};

// One half's boards as the merge reads them: the batch at hand and where in it.
struct BoardStream {
    BoardQueue queue;
    std::vector<Board> batch;
    std::size_t at = 0;
    bool ended = false;

    // The board at hand, or null once the half's boards are all taken.
    Board* current() {
        while (!ended && at == batch.size()) {
            std::optional<std::vector<Board>> next = queue.pop();
            ended = !next;
            if (next) batch = std::move(*next);
            at = 0;
        }
        return ended ? nullptr : &batch[at];
    }
};

// Hands on the two halves' boards, each half in board id order, the lower of the two at hand
// first; false where `handOn` stopped it. The queues are stopped, so that their fetching
// threads end.
bool mergeHalves(BoardStream (&halves)[2], const std::function<bool(const Board&)>& handOn);

}  // namespace line
