// Expands the events of one iCalendar item into the occurrences that overlap a range.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/calendar_store.h"
#include "store/ical/earliest_events.h"
#include "store/ical/libical_support.h"

namespace tollvane::calendar {

// Thrown when a run would have to examine more occurrences than one run may: a listing that
// stopped there could miss events, so the run fails instead. what() is the error reply's text.
class TooManyOccurrences : public std::runtime_error {
  public:
    TooManyOccurrences() : std::runtime_error("too many occurrences") {}
};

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
    // Recurring events (RRULE, every value of every RDATE: DATE, DATE-TIME, or PERIOD with
    // its own end) are expanded, minus EXDATEs, with RECURRENCE-ID overrides in place of the
    // occurrences they replace; an override with RANGE=THISANDFUTURE replaces its
    // occurrence and every later one, which move by the same wall-clock offset and take the
    // override's length and texts. Each gets hasRecurrenceRules. Of several copies of one
    // event or override (same UID and RECURRENCE-ID) only the one that supersedes the others
    // counts (see supersedes). Cancelled events (STATUS:CANCELLED), whole series, single
    // events or occurrences, are not listed.
    //
    // Times with a TZID use the item's VTIMEZONE (unless libical could not work out its
    // changes in bounded time, see hasBoundedChanges), else the system zone database, under its own
    // or a Windows zone name; UTC times are UTC; floating times, unknown TZIDs and DATE values are
    // local wall-clock times. A DATE event ends at its exclusive DTEND, else after DURATION,
    // else after one day; a DATE-TIME event without DTEND and DURATION has no length.
    //
    // Work is bounded: a series yields at most 200,000 occurrences up to the end of the range
    // (its earliest); each series, and the single events of an item together, examine at
    // most 250,000 occurrences (or their worth of rule steps without one), else the item is
    // skipped and false returned; a run examines at most 1,000,000, else this throws
    // TooManyOccurrences (what `found` holds then is incomplete). A series whose every
    // period holds one occurrence (no BY parts, a week or less apart) is placed by
    // arithmetic, counted or not, and one under a day without COUNT is stepped through from
    // the range only: neither pays for the time between its start and the range.
    //
    // Returns false, appending nothing, when the text is not an iCalendar object.
    bool append(const std::string& text, const SharedCalendar& calendar, std::vector<Event>& found);
    // The same for an item already parsed, wherever it comes from; `root` is a VCALENDAR or a
    // VEVENT, borrowed.
    bool append(icalcomponent* root, const SharedCalendar& calendar, std::vector<Event>& found);

    // The same into `found`, leaving out what found.bound() refuses: no series is expanded
    // beyond that bound. An item adds its occurrences once it is done, earliest first.
    bool append(const std::string& text, const SharedCalendar& calendar, OccurrenceSink& found);

    struct Zones;  // the lister's own

  private:
    // Lists the item into `found`; false when it is not an iCalendar object or too costly,
    // having added to `found` whatever it found before it stopped.
    bool list(icalcomponent* root, const SharedCalendar& calendar, OccurrenceSink& found);

    Instant start_;
    Instant end_;
    long long runBudget_;  // occurrences this run may still examine
    std::unique_ptr<Zones> zones_;
};

}  // namespace tollvane::calendar
