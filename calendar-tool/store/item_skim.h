// A quick look at an item's text, to spare parsing the many items of a store that lie far
// from the range being listed.
#pragma once

#include <string_view>

#include "calendar_store.h"

namespace tollvane::calendar {

// False only when every VEVENT of `text` lies more than two days outside [start, end), so
// that no time zone can bring it into the range: from its DTSTART to its DTEND, or for a
// series to the end of its last possible occurrence (RRULEs with UNTIL, or with COUNT and
// a daily or shorter fixed step); an override (RECURRENCE-ID) counts by its own times. An
// item without VEVENTs lists nothing either. True whenever in doubt: rules without end,
// RDATE, EXRULE, DURATION, folded or unreadable times or rules, anything unusual.
bool mayOverlap(std::string_view text, Instant start, Instant end);

}  // namespace tollvane::calendar
