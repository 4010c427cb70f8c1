/*
 * The events command parses both wire dates from the arguments and checks access. It then fetches
 * the store's events for the range, orders them by start and caps the list. Each kept event is
 * rendered as one JSON record.
 */
#include <algorithm>

#include "CalendarHelper.h"
#include "commands.h"

namespace tollvane::calendar {
namespace {

nlohmann::json recordOf(const Event& event, const WireDateFormatter& fmt) {
    // An event without a calendar gets an empty calendar title.
    return {{"calendar", event.calendar ? event.calendar->title : std::string()},
            {"title", event.title},
            {"start", fmt.render(event.startDate)},
            {"end", fmt.render(event.endDate)},
            {"allDay", event.isAllDay},
            {"location", event.location},
            {"recurring", event.hasRecurrenceRules}};
}

}  // namespace

void events(CalendarHelper& helper) {
    const auto& args = helper.args();
    // Dates are checked before access, so a malformed call fails with "bad dates" and status 1
    // without prompting for permission.
    if (args.size() < 4) helper.fail("bad dates");
    const auto start = helper.fmt().parse(args[2]);
    if (!start) helper.fail("bad dates");
    const auto end = helper.fmt().parse(args[3]);
    if (!end) helper.fail("bad dates");
    if (!helper.access(EntityType::event)) helper.fail("denied", 3);

    std::vector<Event> found = helper.store().events(*start, *end);
    // A stable sort keeps store order among events that share a start, so ties come out in a
    // repeatable order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Event& a, const Event& b) { return a.startDate < b.startDate; });
    // The list is cut after sorting, so the earliest events are the ones kept.
    if (found.size() > maximumListedEvents) found.resize(maximumListedEvents);

    nlohmann::json records = nlohmann::json::array();
    for (const auto& event : found)
        records.push_back(recordOf(event, helper.fmt()));
    helper.out(records);
}

}  // namespace tollvane::calendar
