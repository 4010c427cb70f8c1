// Conversions between instants and reminder due dates in the process's local time zone.
#pragma once

#include <optional>

#include "store/calendar_store.h"

namespace tollvane::calendar {

// The local year, month, day, hour and minute of `instant`; seconds are dropped.
DueDateComponents dueDateComponents(Instant instant);

// The local instant the components name; a day without hour and minute is its midnight.
// Nothing when they name no existing day and minute. Times skipped or repeated at a
// daylight-saving change are read as instantFromLocal reads them.
std::optional<Instant> instantOf(const DueDateComponents& due);

}  // namespace tollvane::calendar
