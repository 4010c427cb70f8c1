// A quick look at an item's text, to spare parsing the many items of a store that lie far
// from the range being listed.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "util/calendar_time.h"

namespace tollvane::calendar {

// A wall-clock time read as if it were UTC lies within this of the instant it names in any
// time zone: items and occurrences further than this from a range cannot touch it.
inline constexpr std::chrono::seconds zoneSlack{2 * 86400};

// The time an item's events can occupy: every occurrence of every VEVENT of the item lies
// within [earliest, latest], whatever the time zone. Open-ended series reach Instant::max();
// an item the skim cannot bound spans all time; an item without VEVENTs spans nothing
// (earliest after latest).
struct ItemSpan {
    // One series of the item that repeats at a fixed step (a daily or weekly rule without
    // BY parts): its occurrences lie within the windows [anchor + k * period, anchor + k *
    // period + width], k = 0, 1, ...; every other occurrence of the item lies within
    // [othersEarliest, othersLatest]. So an open-ended series need not be read for a range
    // between its occurrences.
    struct Series {
        Instant anchor;
        std::chrono::seconds period{1};  // positive
        std::chrono::seconds width{0};   // not negative
        Instant othersEarliest = Instant::max();
        Instant othersLatest = Instant::min();

        bool overlaps(Instant start, Instant end) const;
        friend bool operator==(const Series&, const Series&) = default;
    };

    Instant earliest = Instant::min();
    Instant latest = Instant::max();
    std::optional<Series> series;  // none: anywhere within [earliest, latest]

    // Whether some occurrence may overlap [start, end).
    bool overlaps(Instant start, Instant end) const {
        return earliest < end && latest > start && (!series || series->overlaps(start, end));
    }

    friend bool operator==(const ItemSpan&, const ItemSpan&) = default;
};

// The span of `text`: for each VEVENT from two days before its DTSTART to two days after
// its DTEND (a second either side when both are UTC times without parameters, which every
// zone reads alike), or for a series after the end of its last possible occurrence (RRULEs
// with UNTIL, or with COUNT and a daily or shorter fixed step); the windows of one series
// with a single daily or weekly RRULE without BY parts, ended or not (see Series); an
// override (RECURRENCE-ID)
// counts by its own times, one that changes this and all following occurrences (RANGE)
// makes the item in doubt. All time whenever in doubt: other rules without end, RDATE, EXRULE,
// DURATION, folded or unreadable times or rules, two DTSTARTs or DTENDs in one event, BEGIN
// and END lines of other than the plain shape ("BEGIN:NAME", folded or not) or that do not
// pair up, a VEVENT left open, anything unusual. The skim only ever widens what the parser
// would find: it reads the text as the parser is handed it (see essentialContentLines) and
// takes line ends of CR CR LF as it takes CR LF.
ItemSpan itemSpan(std::string_view text);

// The values of every UID line of `text`, in order: among them the UID that the parser finds
// for each VEVENT that has one (a VEVENT without one has the empty UID, not among them). None
// when a UID line is not of the plain shape "UID:<value>" the skim reads: parameters, a
// folded value, an escaped character (a backslash), an empty value, or a name that only
// begins with UID; then only the parser can tell.
std::optional<std::vector<std::string_view>> uidValues(std::string_view text);

}  // namespace tollvane::calendar
