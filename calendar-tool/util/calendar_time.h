// Instants and the calendar fields of wall-clock times, and the conversions between them: the
// bottom of tollvane-calendar's time handling. Includes nothing of the tool's own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace tollvane::calendar {

// Seconds since the Unix epoch, UTC.
using Instant = std::chrono::sys_seconds;

// Calendar fields of a local wall-clock time, Gregorian. Plain values, no validation.
struct LocalDateTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;

    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Calendar fields of a due date in the local time zone. hour and minute are absent for
// a due day without a time of day.
struct DueDateComponents {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    std::optional<int> hour;
    std::optional<int> minute;
};

// Conversions between instants and wall-clock times in the process's time zone (TZ, else
// the system zone), through the C library. Thread-safe.
//
// A wall-clock time that does not exist (skipped by a move to daylight-saving time) is
// read with the offset in force before the change, so it lands as far after the change as
// it names past the skipped hour: 02:30 on a spring-forward night that jumps from 02:00 to
// 03:00 is 03:30. A wall-clock time that occurs twice (the clock goes back) is its first
// occurrence.
Instant instantFromLocal(const LocalDateTime& local);
LocalDateTime localFromInstant(Instant instant);

// The instant that a wall-clock time names in any time zone, given the zone's offset from
// UTC (seconds east) in force at an instant (seconds since the epoch). Times skipped or
// repeated by a change of offset are read as instantFromLocal reads them.
Instant instantFromWallClock(const LocalDateTime& wall,
                             const std::function<long(long long instant)>& offsetAt);

// The same conversions for UTC fields: pure arithmetic, any year.
Instant instantFromUtc(const LocalDateTime& utc);
LocalDateTime utcFromInstant(Instant instant);

// Whether the fields name a day and minute that exist in the Gregorian calendar (year
// 1..9999, any time zone aside).
bool isValidCalendarTime(const LocalDateTime& local);

// The local year, month, day, hour and minute of `instant`; seconds are dropped.
DueDateComponents dueDateComponents(Instant instant);

// The local instant the components name; a day without hour and minute is its midnight.
// Nothing when they name no existing day and minute. Times skipped or repeated at a
// daylight-saving change are read as instantFromLocal reads them.
std::optional<Instant> instantOf(const DueDateComponents& due);

}  // namespace tollvane::calendar
