// libical as the store uses it: owning pointers for what it allocates, its one set-up, and
// the parsing and printing of whole components.
#pragma once

#include <libical/ical.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
// gives none.
IcalComponent parseComponent(std::string_view text);

// The iCalendar text of `component`; none when libical cannot print it.
std::optional<std::string> componentText(icalcomponent* component);

}  // namespace tollvane::calendar
