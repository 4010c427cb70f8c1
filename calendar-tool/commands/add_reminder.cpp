// add-reminder: one new reminder from the request object, saved at once.
#include "CalendarHelper.h"
#include "commands.h"
#include "commands/calendar_choice.h"
#include "commands/request_members.h"
#include "util/calendar_time.h"

namespace tollvane::calendar {

void addReminder(CalendarHelper& helper) {
    // Standard input is read to its end before anything else, even when access is refused.
    const nlohmann::json request = helper.input();
    if (!helper.access(EntityType::reminder)) helper.fail("denied", 3);

    auto title = textMember(request, "title");
    if (!title) helper.fail("bad input");

    NewReminder reminder;
    reminder.title = *title;
    reminder.notes = nonEmptyTextMember(request, "notes");
    // A due text that does not read as a date is no error: the reminder has no due date.
    if (auto due = helper.date(request, "due")) {
        reminder.dueDateComponents = dueDateComponents(*due);
        reminder.alarm = *due;
    }

    CalendarChoice choice =
        chooseReminderList(helper.store(), nonEmptyTextMember(request, "list").value_or(""));
    if (!choice.calendar) helper.fail(choice.error);
    reminder.calendar = *choice.calendar;

    SaveResult saved = helper.store().saveReminder(reminder);
    if (!saved.ok()) helper.fail(saved.error);
    helper.out({{"list", reminder.calendar.title}});
}

}  // namespace tollvane::calendar
