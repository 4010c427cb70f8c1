// A few threads that run tasks in the order they were posted, for reading item files.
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
    // (the poster then runs it), else one per core up to 8.
    static std::size_t threadsFor(std::size_t tasks);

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

    // Runs the oldest queued task on the calling thread, so that a thread waiting for the
    // pool's work can do some of it; false when none is queued.
    bool runOne();

    // Drops every queued task, and every task posted from now on: the work is no longer
    // wanted. Tasks already running go on to their end. Thread-safe.
    void cancel();

  private:
    void work();

    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    bool cancelled_ = false;
    std::vector<std::thread> threads_;  // guarded by mutex_
    std::atomic<bool> threaded_{false};
};

}  // namespace tollvane::calendar
