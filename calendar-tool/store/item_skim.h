// A quick look at an item's text, to spare parsing the many items of a store that lie far
// from the range being listed.
#pragma once

#include <string_view>

#include "calendar_store.h"

namespace tollvane::calendar {

// False only when every VEVENT of `text` is a single event (no RRULE, RDATE, EXRULE or
// RECURRENCE-ID) whose DTSTART and DTEND lie more than two days outside [start, end), so
// that no time zone can bring it into the range; an item without VEVENTs lists nothing
// either. True whenever in doubt: folded or unreadable times, DURATION, anything unusual.
bool mayOverlap(std::string_view text, Instant start, Instant end);

}  // namespace tollvane::calendar
