// Instants of local and UTC wall-clock times, for tests; local uses the process's zone.
#pragma once

#include <time.h>

#include "store/calendar_store.h"

namespace tollvane::calendar::testkit {

inline std::tm calendarFields(int year, int month, int day, int hour, int minute) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    // A tm_isdst of -1 lets mktime decide from the date whether daylight saving applies.
    fields.tm_isdst = -1;
    return fields;
}

inline Instant localInstant(int year, int month, int day, int hour, int minute) {
    std::tm fields = calendarFields(year, month, day, hour, minute);
    return Instant(std::chrono::seconds(::mktime(&fields)));
}

inline Instant utcInstant(int year, int month, int day, int hour, int minute) {
    std::tm fields = calendarFields(year, month, day, hour, minute);
    // timegm reads the same fields as UTC, whatever zone the process uses, so results do not
    // depend on the environment.
    return Instant(std::chrono::seconds(::timegm(&fields)));
}

}  // namespace tollvane::calendar::testkit
