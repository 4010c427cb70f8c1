// A few threads that run tasks in the order they were posted (urgent ones first), for reading
// item files.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tollvane::calendar {

class ReaderPool {
  public:
    // The number of threads a pool gets for `tasks` pieces of work: none for a little work
    // (the poster then runs it), else one per task up to mostThreads().
    static std::size_t threadsFor(std::size_t tasks);
    // One per core, up to 8.
    static std::size_t mostThreads();

    // With no threads, post() runs each task on the calling thread at once.
    explicit ReaderPool(std::size_t threads);
    // Adds threads up to `threads` in all, once it is known that there is work for them.
    // Thread-safe.
    void grow(std::size_t threads);
    // Runs every task already posted (none after cancel()), then joins the threads.
    ~ReaderPool();
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;

    // Queues `task`. A task that throws is abandoned; the exception goes no further, so the
    // task itself must record its outcome before anything can throw.
    void post(std::function<void()> task);
    // The same, ahead of every task queued by post(): work someone waits for.
    void postUrgent(std::function<void()> task);

    // Runs the oldest queued urgent task, else the oldest other one, on the calling thread, so that
    // a thread waiting for the pool's work can do some of it; false when none is queued.
    bool runOne();

    // Drops every queued task, and every task posted from now on: the work is no longer
    // wanted. Tasks already running go on to their end. Thread-safe.
    void cancel();

  private:
    void work();
    void queue(std::function<void()> task, bool urgent);
    bool takeTask(std::function<void()>& task);  // with mutex_ held

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> urgentTasks_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    bool cancelled_ = false;
    std::vector<std::thread> threads_;  // guarded by mutex_
    std::atomic<bool> threaded_{false};
};

}  // namespace tollvane::calendar
