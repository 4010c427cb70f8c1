// Waiting for the store's asynchronous reminder fetch.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "store/calendar_store.h"

namespace tollvane::calendar {

// Starts the store's fetch of every incomplete reminder and blocks the calling thread until
// its completion has delivered them or `limit` has passed since the wait began. Nothing when
// the store did not answer in time; a completion that comes later is dropped safely (it
// may run after this function has returned).
std::optional<std::vector<Reminder>> fetchIncompleteRemindersWithin(
    CalendarStore& store, std::chrono::milliseconds limit);

}  // namespace tollvane::calendar
