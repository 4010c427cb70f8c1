// Expands the events of one iCalendar item into the occurrences that overlap a range.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calendar_store.h"

namespace tollvane::calendar {

// Lists the occurrences of events in one range, item by item. Time zone definitions met in
// the items are kept and shared between items, so each distinct one is read once. Not
// thread-safe.
class OccurrenceLister {
  public:
    OccurrenceLister(Instant start, Instant end);
    ~OccurrenceLister();
    OccurrenceLister(const OccurrenceLister&) = delete;
    OccurrenceLister& operator=(const OccurrenceLister&) = delete;

    // Appends to `found`, in the item's order, every occurrence of the item's VEVENTs that
    // overlaps [start, end): one that starts before `end` and ends after `start`, or, when
    // it has no length, starts in the range.
    //
    // Recurring events (RRULE, RDATE) are expanded, minus EXDATEs, with RECURRENCE-ID
    // overrides in place of the occurrences they replace (an override with
    // STATUS:CANCELLED removes its occurrence); each gets hasRecurrenceRules. Times with a
    // TZID use the item's VTIMEZONE or else the system zone database; UTC times are UTC;
    // floating times, unknown TZIDs and DATE values are local wall-clock times. A DATE
    // event ends at its exclusive DTEND, else after DURATION, else after one day; a
    // DATE-TIME event without DTEND and DURATION has no length. A series yields at most
    // 200,000 occurrences up to the end of the range.
    //
    // Returns false, appending nothing, when the text is not an iCalendar object.
    bool append(const std::string& text, const Calendar& calendar, std::vector<Event>& found);

    struct Zones;  // the lister's own

  private:
    Instant start_;
    Instant end_;
    std::unique_ptr<Zones> zones_;
};

}  // namespace tollvane::calendar
