// Expands the events of one iCalendar item into the occurrences that overlap a range.
#pragma once

#include <string>
#include <vector>

#include "calendar_store.h"

namespace tollvane::calendar {

// Appends to `found`, in the item's order, every occurrence of the item's VEVENTs that
// overlaps [start, end): one that starts before `end` and ends after `start`, or, when it
// has no length, starts in the range.
//
// Recurring events (RRULE, RDATE) are expanded, minus EXDATEs, with RECURRENCE-ID
// overrides in place of the occurrences they replace (an override with STATUS:CANCELLED
// removes its occurrence); each gets hasRecurrenceRules. Times with a TZID use the item's
// VTIMEZONE or else the system zone database; UTC times are UTC; floating times, unknown
// TZIDs and DATE values are local wall-clock times. A DATE event ends at its exclusive
// DTEND, else after DURATION, else after one day; a DATE-TIME event without DTEND and
// DURATION has no length.
//
// Returns false, appending nothing, when the text is not an iCalendar object.
bool appendOccurrences(const std::string& text, const Calendar& calendar, Instant start, Instant end,
                       std::vector<Event>& found);

}  // namespace tollvane::calendar
