// libical as the store uses it: owning pointers for what it allocates, its one set-up, and
// the parsing and printing of whole components.
#pragma once

#include <libical/ical.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/calendar_time.h"

namespace tollvane::calendar {

struct IcalFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
    void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
    void operator()(icaltimezone* zone) const { icaltimezone_free(zone, 1); }
};
using IcalComponent = std::unique_ptr<icalcomponent, IcalFree>;
using IcalRecurrenceIterator = std::unique_ptr<icalrecur_iterator, IcalFree>;
using IcalZone = std::unique_ptr<icaltimezone, IcalFree>;

// Makes libical report errors instead of aborting the process on some of them. Done once per
// process, whatever the number of calls and threads.
void setUpLibical();

// The component that `text` holds (after setUpLibical); none when it does not parse. Only
// the content lines the tool reads reach libical (see essentialContentLines), so parsing
// takes time in proportion to the text's size; an item that could not be read in such time
// gives none. VTIMEZONEs whose changes libical could not work out in bounded time (see
// hasBoundedChanges) are left out, so their TZIDs read as if the item had none.
IcalComponent parseComponent(std::string_view text);

// The iCalendar text of `component`; none when libical cannot print it.
std::optional<std::string> componentText(icalcomponent* component);

// Whether a BY part of a recurrence rule (one of its arrays, e.g. by_month) has a value.
bool hasRulePart(const short* parts);

// Whether libical can work out a VTIMEZONE's changes of offset in time proportional to the
// years asked about: it expands every observance's rule from its start up to the year of a
// time it converts, so a rule repeating every minute or day keeps it busy for minutes. Real
// zones change their offset yearly, a few times a year at most; so must these. False too for
// an offset beyond 24 hours either way: every reading of wall-clock times assumes a zone
// stays within a day of UTC (see zoneSlack), so such a zone would give answers that depend on
// the range asked about.
bool hasBoundedChanges(icalcomponent* vtimezone);

// The properties of one kind, or the subcomponents of one kind, of `component`, in order.
// Taken all at once: libical keeps one position per component for its own walks, which any
// look-up made while walking (a title, a time) would move.
std::vector<icalproperty*> propertiesOf(icalcomponent* component, icalproperty_kind kind);
std::vector<icalcomponent*> componentsOf(icalcomponent* component, icalcomponent_kind kind);

// Whether `later`, a copy of the same event, to-do or override (same UID and RECURRENCE-ID)
// found after `earlier` in one item, supersedes it: Thunderbird and some servers leave the
// previous version beside the new one. The higher SEQUENCE wins (none counts as 0), then the
// later DTSTAMP (none is earliest), then the later in the item.
bool supersedes(icalcomponent* later, icalcomponent* earlier);

// The UTC time of `instant`, by the tool's own arithmetic: libical's conversion from seconds
// gives a zero date from the year 3001 on.
icaltimetype icalUtcTime(Instant instant);

// The instant a wall-clock time names in `zone`. A time skipped by a move to
// daylight-saving time is read with the offset in force before the move (02:30 on a night
// that jumps from 02:00 to 03:00 is 03:30), a repeated one is its first occurrence, as
// instantFromLocal reads the process's zone; libical's own conversion reads a skipped time
// with the offset after the move.
Instant instantInZone(const LocalDateTime& wall, icaltimezone* zone);

// The zone of the system zone database that a TZID names without a VTIMEZONE: a database
// name (libical's own vendor-prefixed names too) or a Windows zone name as Outlook and
// Exchange write them ("W. Europe Standard Time"). None for other names. Not to be freed.
icaltimezone* databaseZone(const char* tzid);

}  // namespace tollvane::calendar
