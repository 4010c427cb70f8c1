// Reading the reminders (VTODO) of item files. Uses libical; safe to call from any one thread
// at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/calendar_store.h"

namespace tollvane::calendar {

// What this tool lists of one reminder.
struct StoredReminder {
    std::string title;
    std::optional<DueDateComponents> due;
};

// Reads the first VTODO of one item file's text. Nothing when the text does not parse,
// holds no VTODO, or the VTODO is complete (STATUS COMPLETED or CANCELLED, or a COMPLETED
// property). The due components are local (the process's zone): a DUE with TZID (the
// file's VTIMEZONE, else the zone database) or in UTC is converted; a floating DUE, or one
// whose TZID nothing defines, is taken as local wall-clock time; a DATE DUE gives the day
// without hour and minute. Seconds are dropped. An unreadable DUE gives no due date.
std::optional<StoredReminder> readIncompleteReminder(std::string_view text);

}  // namespace tollvane::calendar
