/*
 * Runs posted tasks on worker threads that wait on posted_, or on the poster itself while the pool
 * has no threads. Both queues and the flags are guarded by mutex_. takeTask, used by workers and
 * runOne, always drains urgentTasks_ before tasks_. cancel() empties the queues and makes queue()
 * drop later posts, while the destructor's closing_ lets workers finish whatever is still queued
 * and then return.
 */
#include "store/vdir/reader_pool.h"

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
    // Little work gets no threads and runs inline; e.g. 3 tasks give 0, and 20 tasks on a 16-core
    // machine give min(8, 20) = 8.
    return tasks < 4 ? 0 : std::min(mostThreads(), tasks);
}

std::size_t ReaderPool::mostThreads() {
    // hardware_concurrency() may report 0, so the max keeps at least one thread.
    return std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
}

ReaderPool::ReaderPool(std::size_t threads) {
    grow(threads);
}

void ReaderPool::grow(std::size_t threads) {
    std::lock_guard lock(mutex_);
    while (threads_.size() < threads)
        threads_.emplace_back([this] { work(); });
    // threaded_ is never cleared, so once any thread exists every later post is queued instead of
    // run inline.
    if (!threads_.empty()) threaded_.store(true);
}

ReaderPool::~ReaderPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
        // The threads are joined outside the lock because workers need mutex_ to take the tasks
        // still queued.
        threads.swap(threads_);
    }
    posted_.notify_all();
    for (auto& thread : threads)
        thread.join();
}

void ReaderPool::post(std::function<void()> task) {
    queue(std::move(task), false);
}

void ReaderPool::postUrgent(std::function<void()> task) {
    queue(std::move(task), true);
}

void ReaderPool::queue(std::function<void()> task, bool urgent) {
    if (!threaded_.load()) {
        {
            std::lock_guard lock(mutex_);
            if (cancelled_) return;
        }
        runQuietly(task);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        (urgent ? urgentTasks_ : tasks_).push_back(std::move(task));
    }
    posted_.notify_one();
}

bool ReaderPool::takeTask(std::function<void()>& task) {
    auto& from = !urgentTasks_.empty() ? urgentTasks_ : tasks_;
    if (from.empty()) return false;
    task = std::move(from.front());
    from.pop_front();
    return true;
}

bool ReaderPool::runOne() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        if (!takeTask(task)) return false;
    }
    runQuietly(task);
    return true;
}

void ReaderPool::cancel() {
    std::deque<std::function<void()>> dropped, droppedUrgent;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        dropped.swap(tasks_);
        droppedUrgent.swap(urgentTasks_);
    }
    // The tasks are destroyed outside the lock: what they hold may take a while to free.
}

void ReaderPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock,
                         [this] { return closing_ || !tasks_.empty() || !urgentTasks_.empty(); });
            // After the wait, an empty take means closing_ with both queues drained, which is the
            // only way a worker exits.
            if (!takeTask(task)) return;
        }
        runQuietly(task);
    }
}

}  // namespace tollvane::calendar
