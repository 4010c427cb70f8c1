// Reading the reminders (VTODO) of item files. Uses libical; safe to call from any one thread
// at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/calendar_store.h"

namespace tollvane::calendar {

// What this tool lists of one reminder.
struct StoredReminder {
    std::string title;
    std::optional<DueDateComponents> due;
};

// Whether `text` may hold a VTODO at all: false only when it surely holds none (the word
// does not occur, even across folded lines). Far cheaper than parsing.
bool mayHoldTodo(std::string_view text);

// Reads the incomplete to-dos of one item file's text, in the item's order: every VTODO that
// is not complete (STATUS COMPLETED or CANCELLED, or a COMPLETED property), one per UID (of
// several copies the one that supersedes the others, see supersedes; an override with
// RECURRENCE-ID belongs to its series and counts only when the series is not in the item).
// Nothing when the text does not parse or holds no VTODO. The due components are local (the
// process's zone): a DUE with TZID (the file's VTIMEZONE, else the zone database) or in UTC is
// converted (a time the zone skips read as instantInZone reads it); a floating DUE, or one whose
// TZID nothing defines, is taken as local wall-clock time;
// a DATE DUE gives the day without hour and minute. Seconds are dropped. An unreadable DUE gives no
// due date.
std::vector<StoredReminder> readIncompleteReminders(std::string_view text);

}  // namespace tollvane::calendar
