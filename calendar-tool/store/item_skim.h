// A quick look at an item's text, to spare parsing the many items of a store that lie far
// from the range being listed.
#pragma once

#include <chrono>
#include <string_view>

#include "util/calendar_time.h"

namespace tollvane::calendar {

// A wall-clock time read as if it were UTC lies within this of the instant it names in any
// time zone: items and occurrences further than this from a range cannot touch it.
inline constexpr std::chrono::seconds zoneSlack{2 * 86400};

// False only when every VEVENT of `text` lies more than two days outside [start, end), so
// that no time zone can bring it into the range: from its DTSTART to its DTEND, or for a
// series to the end of its last possible occurrence (RRULEs with UNTIL, or with COUNT and
// a daily or shorter fixed step); an override (RECURRENCE-ID) counts by its own times, one
// that changes this and all following occurrences (RANGE) makes the item in doubt. An
// item without VEVENTs lists nothing either. True whenever in doubt: rules without end,
// RDATE, EXRULE, DURATION, folded or unreadable times or rules, anything unusual.
bool mayOverlap(std::string_view text, Instant start, Instant end);

}  // namespace tollvane::calendar
