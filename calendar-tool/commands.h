// The four commands. Each ends with exactly one helper.out(...) or helper.fail(...).
#pragma once

namespace tollvane::calendar {

class CalendarHelper;

// events <start> <end>: occurrences overlapping the range, earliest first, at most 500.
void events(CalendarHelper& helper);
// add-event: one new event from the request object.
void addEvent(CalendarHelper& helper);
// reminders: every incomplete reminder.
void reminders(CalendarHelper& helper);
// add-reminder: one new reminder from the request object.
void addReminder(CalendarHelper& helper);

}  // namespace tollvane::calendar
