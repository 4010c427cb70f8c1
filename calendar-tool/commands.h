// The four commands. Each ends with exactly one helper.out(...) or helper.fail(...).
#pragma once

#include "CalendarHelper.h"

namespace tollvane::calendar {

// events <start> <end>: occurrences overlapping the range, earliest first, at most 500.
void events(CalendarHelper& helper);
// add-event: one new event from the request object.
void addEvent(CalendarHelper& helper);
// reminders: every incomplete reminder.
void reminders(CalendarHelper& helper);
// add-reminder: one new reminder from the request object.
void addReminder(CalendarHelper& helper);

// The tool's commands, as CalendarHelper::run dispatches on them.
inline constexpr Command toolCommands[] = {
    {"events", events},
    {"add-event", addEvent},
    {"reminders", reminders},
    {"add-reminder", addReminder},
};

}  // namespace tollvane::calendar
