// reminders: every incomplete reminder of every list, in store order.
#include "CalendarHelper.h"
#include "commands.h"
#include "commands/reminder_fetch.h"
#include "util/calendar_time.h"

namespace tollvane::calendar {

void reminders(CalendarHelper& helper) {
    if (!helper.access(EntityType::reminder)) helper.fail("denied", 3);

    auto found = fetchIncompleteRemindersWithin(helper.store(), helper.limits().reminderFetch);
    // An empty list would claim there is nothing to do; say that the store did not answer.
    if (!found) helper.fail("timed out");

    nlohmann::json records = nlohmann::json::array();
    for (const Reminder& reminder : *found) {
        std::string due;
        if (reminder.dueDateComponents) {
            if (auto at = instantOf(*reminder.dueDateComponents)) due = helper.fmt().render(*at);
        }
        records.push_back({{"title", reminder.title},
                           {"list", reminder.calendar ? reminder.calendar->title : ""},
                           {"due", due}});
    }
    helper.out(records);
}

}  // namespace tollvane::calendar
