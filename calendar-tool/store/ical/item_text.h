// The iCalendar text of the new items this tool writes. Uses libical; all functions are safe
// to call from any one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/calendar_store.h"

namespace tollvane::calendar {

// A VCALENDAR holding one VEVENT with `uid`, DTSTAMP `stamp` and the event's fields.
// Timed events carry DTSTART/DTEND in `zoneName` (a zone database name, e.g. "Europe/Berlin")
// with that zone's VTIMEZONE; in UTC when the name is empty, unknown to the zone database, or
// names a zone that is always UTC; a time in the repeated hour after a daylight-saving
// change, whose wall-clock reading would be ambiguous, one whose wall-clock reading falls
// outside the years 0001 to 9999, and one after 2582 (where libical stops working out changes
// of offset) are written in UTC. All-day events carry DATE
// values covering every local day (the process's zone) that [startDate, endDate) touches, DTEND
// exclusive; an empty range covers the start's day. LOCATION and DESCRIPTION appear only when
// non-empty; SUMMARY only for a non-empty title. Control characters other than tab and line breaks
// are dropped from texts. The caller checks that the end is not before the start. None when a
// date would be written outside the years 0001 to 9999 (an all-day event on 9999-12-31, whose
// exclusive end falls in the year 10000, or a UTC time before 0001 or after 9999).
std::optional<std::string> eventItemText(const NewEvent& event, const std::string& uid,
                                         Instant stamp, const std::string& zoneName);

// A VCALENDAR holding one VTODO (STATUS:NEEDS-ACTION) with `uid` and DTSTAMP `stamp`. DUE
// is the floating local DATE-TIME of the due components with second 0 (a DATE when they
// have no hour); the alarm, when set, is one VALARM with ACTION:DISPLAY and an absolute UTC
// trigger; DESCRIPTION (the notes) only when non-empty. Texts are cleaned as above. None when a
// date would be written outside the years 0001 to 9999 (an alarm whose UTC time falls there).
std::optional<std::string> reminderItemText(const NewReminder& reminder, const std::string& uid,
                                            Instant stamp);

// Why an item is not saved when its text is none.
inline constexpr const char* datesOutsideWritableYears =
    "The date must lie between the years 0001 and 9999.";

}  // namespace tollvane::calendar
