/*
 * Converts between calendar fields and seconds since the epoch, both as pure UTC arithmetic and
 * for the process's local zone through localtime_r. UTC fields become a day count from
 * daysFromCivil times 86400 plus the time of day, and utcFromInstant splits seconds back through
 * civilFromDays. Local conversions go through instantFromWallClock, which reads the fields as UTC
 * and then subtracts the zone's offset. Validation with daysInMonth is separate: the conversions
 * themselves do not check the fields.
 */
#include "util/calendar_time.h"

#include <array>
#include <ctime>

namespace tollvane::calendar {
namespace {

using std::chrono::seconds;

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long daysFromCivil(int year, int month, int day) {
    // Years are counted from March so the leap day falls at the end of the year; January and
    // February belong to the previous year, e.g. 2000-02-29 uses y = 1999.
    const long long y = year - (month <= 2 ? 1 : 0);
    // Floor division into 400-year eras of 146097 days, also for negative years: y = -1 gives era
    // -1, not 0.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yearOfEra = y - era * 400;
    // Day within the March-based year: (153 * m + 2) / 5 gives the days before month m, with m = 0
    // for March; e.g. May (m = 2) gives 61.
    const long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // Shifts the count from 0000-03-01 to 1970-01-01: for 1970-01-01 era 4 and dayOfEra 135080
    // give 584388 + 135080 = 719468, so the result is 0.
    return era * 146097 + dayOfEra - 719468;
}

// The date of a count of days since 1970-01-01 (the inverse of daysFromCivil).
void civilFromDays(long long days, int& year, int& month, int& day) {
    // Shifts the count to start at 0000-03-01, so eras and years run from March, mirroring
    // daysFromCivil.
    days += 719468;
    // Floor division for negative counts, as in daysFromCivil.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    // Removes the extra leap days at the 4-, 100- and 400-year points of the era, so the division
    // by 365 yields the year of the era, 0..399.
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month index from March (0) to February (11); the month line maps it back to 1..12.
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // Adds one back for January and February, which belong to the next civil year.
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

// The fields read as UTC seconds, e.g. 1970-01-02T01:00:00 gives 86400 + 3600 = 90000.
long long fieldsAsUtc(const LocalDateTime& local) {
    return daysFromCivil(local.year, local.month, local.day) * 86400LL + local.hour * 3600LL +
           local.minute * 60LL + local.second;
}

// The local zone's offset east of UTC at instant t, taken from the tm_gmtoff field that
// localtime_r fills.
long utcOffsetAt(long long t) {
    const std::time_t time = static_cast<std::time_t>(t);
    std::tm fields{};
    localtime_r(&time, &fields);
    return fields.tm_gmtoff;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Only called after isValidCalendarTime has checked month to be 1..12, so the index stays
    // inside the table.
    return month == 2 && isLeapYear(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

}  // namespace

Instant instantFromWallClock(const LocalDateTime& wall,
                             const std::function<long(long long instant)>& offsetAt) {
    const long long asUtc = fieldsAsUtc(wall);
    // The offsets in force a day before and a day after cover a change of offset at this
    // time; a candidate is right when the zone's offset at it is the one it assumed.
    const long offsetBefore = offsetAt(asUtc - 86400);
    const long offsetAfter = offsetAt(asUtc + 86400);
    // Keeps the smallest consistent candidate, so a repeated time maps to its first occurrence.
    std::optional<long long> best;
    for (const long offset : {offsetBefore, offsetAfter}) {
        const long long candidate = asUtc - offset;
        if (offsetAt(candidate) == offset && (!best || candidate < *best)) best = candidate;
    }
    // For a skipped time neither candidate fits: 02:30 with +1h before and +2h after falls back to
    // 01:30 UTC, which reads as 03:30 local.
    return Instant{seconds{best.value_or(asUtc - offsetBefore)}};
}

Instant instantFromLocal(const LocalDateTime& local) {
    return instantFromWallClock(local, utcOffsetAt);
}

Instant instantFromUtc(const LocalDateTime& utc) {
    return Instant{seconds{fieldsAsUtc(utc)}};
}

LocalDateTime utcFromInstant(Instant instant) {
    const long long t = instant.time_since_epoch().count();
    // Division truncates toward zero, so a negative remainder moves into the previous day: t = -1
    // gives day -1 and 86399 s, 1969-12-31T23:59:59.
    long long days = t / 86400;
    long long rest = t % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    LocalDateTime utc;
    civilFromDays(days, utc.year, utc.month, utc.day);
    utc.hour = static_cast<int>(rest / 3600);
    utc.minute = static_cast<int>(rest / 60 % 60);
    utc.second = static_cast<int>(rest % 60);
    return utc;
}

LocalDateTime localFromInstant(Instant instant) {
    const std::time_t time = static_cast<std::time_t>(instant.time_since_epoch().count());
    std::tm fields{};
    localtime_r(&time, &fields);
    // tm_year counts from 1900 and tm_mon from 0.
    return LocalDateTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                         fields.tm_hour,        fields.tm_min,     fields.tm_sec};
}

bool isValidCalendarTime(const LocalDateTime& local) {
    return local.year >= 1 && local.year <= 9999 && local.month >= 1 && local.month <= 12 &&
           local.day >= 1 && local.day <= daysInMonth(local.year, local.month) && local.hour >= 0 &&
           local.hour <= 23 && local.minute >= 0 && local.minute <= 59 && local.second >= 0 &&
           local.second <= 59;
}

DueDateComponents dueDateComponents(Instant instant) {
    LocalDateTime local = localFromInstant(instant);
    return {local.year, local.month, local.day, local.hour, local.minute};
}

std::optional<Instant> instantOf(const DueDateComponents& due) {
    LocalDateTime local{due.year, due.month, due.day, due.hour.value_or(0), due.minute.value_or(0),
                        0};
    // Checked before converting, since fieldsAsUtc would roll an impossible date such as 31
    // February silently into March.
    if (!isValidCalendarTime(local)) return std::nullopt;
    return instantFromLocal(local);
}

}  // namespace tollvane::calendar
