// Placeholders for the commands still being written.
#include "commands.h"

namespace tollvane::calendar {

void addEvent(CalendarHelper& helper) {
    helper.fail("add-event is not available yet");
}
void reminders(CalendarHelper& helper) {
    helper.fail("reminders is not available yet");
}
void addReminder(CalendarHelper& helper) {
    helper.fail("add-reminder is not available yet");
}

}  // namespace tollvane::calendar
