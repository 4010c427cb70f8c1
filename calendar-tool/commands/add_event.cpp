// add-event: one new event from the request object, saved at once.
#include "CalendarHelper.h"
#include "commands.h"
#include "commands/calendar_choice.h"
#include "commands/request_members.h"

namespace tollvane::calendar {

void addEvent(CalendarHelper& helper) {
    // Standard input is read to its end before anything else, even when access is refused.
    const nlohmann::json request = helper.input();
    if (!helper.access(EntityType::event)) helper.fail("denied", 3);

    auto title = textMember(request, "title");
    if (!title) helper.fail("bad input");
    auto start = helper.date(request, "start");
    if (!start) helper.fail("bad input");
    auto end = helper.date(request, "end");
    if (!end) helper.fail("bad input");

    NewEvent event;
    event.title = *title;
    event.startDate = *start;
    event.endDate = *end;  // not compared with the start here: the store decides
    event.isAllDay = flagMember(request, "allDay");
    event.location = nonEmptyTextMember(request, "location");
    event.notes = nonEmptyTextMember(request, "notes");

    CalendarChoice choice =
        chooseEventCalendar(helper.store(), nonEmptyTextMember(request, "calendar").value_or(""));
    if (!choice.calendar) helper.fail(choice.error);
    event.calendar = *choice.calendar;

    SaveResult saved = helper.store().saveEvent(event);
    if (!saved.ok()) helper.fail(saved.error);
    helper.out({{"id", saved.identifier.value_or("")}, {"calendar", event.calendar.title}});
}

}  // namespace tollvane::calendar
