// Choosing the calendar (or reminder list) a new item goes into.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/calendar_store.h"

namespace tollvane::calendar {

// True when the two titles are equal ignoring case: full Unicode case folding, with
// canonically equivalent forms (composed "é" and "e" + combining acute) equal too.
bool sameTitleIgnoringCase(std::string_view a, std::string_view b);

// The chosen calendar, or the error text to fail with (exactly one of the two is set).
struct CalendarChoice {
    std::optional<Calendar> calendar;
    std::string error;
};

// For a new event. A non-empty `name` picks the first calendar in store order whose title
// matches it ignoring case and that allows modifications ("no writable calendar named " +
// name otherwise). An empty name picks the store's default calendar for events as it is,
// else the first calendar that allows modifications ("no writable calendar" otherwise).
CalendarChoice chooseEventCalendar(CalendarStore& store, const std::string& name);

// For a new reminder. A non-empty `name` picks the first list in store order whose title
// matches it ignoring case, writable or not ("no reminder list named " + name otherwise).
// An empty name picks the store's default list ("no default reminder list" otherwise; no
// other list is tried).
CalendarChoice chooseReminderList(CalendarStore& store, const std::string& name);

}  // namespace tollvane::calendar
