/*
 * Converts between instants and local reminder due-date components, dropping seconds in one
 * direction and filling a missing hour or minute with zero in the other.
 */
#include "commands/due_date.h"

#include "wire_date.h"

namespace tollvane::calendar {

DueDateComponents dueDateComponents(Instant instant) {
    LocalDateTime local = localFromInstant(instant);
    return {local.year, local.month, local.day, local.hour, local.minute};
}

std::optional<Instant> instantOf(const DueDateComponents& due) {
    LocalDateTime local{due.year, due.month, due.day, due.hour.value_or(0), due.minute.value_or(0),
                        0};
    if (!isValidCalendarTime(local)) return std::nullopt;
    return instantFromLocal(local);
}

}  // namespace tollvane::calendar
