/*
 * Runs posted tasks on a fixed set of worker threads that share one deque guarded by mutex_ and
 * signalled through posted_. With no threads, post runs each task at once on the caller, and
 * runOne lets a caller run a queued task itself. The destructor sets closing_, wakes every worker
 * and joins them.
 */
#include "reader_pool.h"

#include <algorithm>

namespace tollvane::calendar {
namespace {

void runQuietly(const std::function<void()>& task) {
    try {
        task();
    } catch (...) {  // an escaping exception would end the process
    }
}

}  // namespace

std::size_t ReaderPool::threadsFor(std::size_t tasks) {
    // Fewer than four tasks get no threads. Otherwise, for example, 20 tasks on 4 cores give 4
    // threads; the count is capped at 8 and at the task count, and a hardware_concurrency of 0
    // counts as 1.
    if (tasks < 4) return 0;
    return std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, tasks});
}

ReaderPool::ReaderPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i)
        threads_.emplace_back([this] { work(); });
}

ReaderPool::~ReaderPool() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    posted_.notify_all();
    for (auto& thread : threads_)
        thread.join();
}

void ReaderPool::post(std::function<void()> task) {
    if (threads_.empty()) {
        runQuietly(task);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    posted_.notify_one();
}

bool ReaderPool::runOne() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    runQuietly(task);
    return true;
}

void ReaderPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
            // A worker leaves only when closing and the queue is empty, so tasks queued before
            // destruction still run.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        runQuietly(task);
    }
}

}  // namespace tollvane::calendar
