/*
 * Turns the store's callback-based fetch of incomplete reminders into a blocking call with a time
 * limit. The caller and the completion share a mutex, a condition variable and an optional.
 */
#include "commands/reminder_fetch.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tollvane::calendar {

std::optional<std::vector<Reminder>> fetchIncompleteRemindersWithin(
    CalendarStore& store, std::chrono::milliseconds limit) {
    // Shared with the completion, which may outlive this call.
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<std::vector<Reminder>> reminders;
    };
    auto answer = std::make_shared<Answer>();

    store.fetchIncompleteReminders([answer](std::vector<Reminder> reminders) {
        std::lock_guard lock(answer->mutex);
        answer->reminders = std::move(reminders);
        answer->arrived.notify_all();
    });

    std::unique_lock lock(answer->mutex);
    // The predicate covers spurious wakeups and a completion that ran before the wait began; once
    // the limit passes, the optional is still empty.
    answer->arrived.wait_for(lock, limit, [&] { return answer->reminders.has_value(); });
    // A completion after this return writes only into the shared Answer, which nothing reads any
    // more.
    return std::move(answer->reminders);
}

}  // namespace tollvane::calendar
