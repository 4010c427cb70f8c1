// Wire dates: the one text form of every date and time that crosses tollvane-calendar's
// interface, "yyyy-MM-dd'T'HH:mm" in the process's local time zone, ASCII digits, whatever
// the locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/calendar_store.h"

namespace tollvane::calendar {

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

// The same conversions for UTC fields: pure arithmetic, any year.
Instant instantFromUtc(const LocalDateTime& utc);
LocalDateTime utcFromInstant(Instant instant);

// Whether the fields name a day and minute that exist in the Gregorian calendar (year
// 1..9999, any time zone aside).
bool isValidCalendarTime(const LocalDateTime& local);

// The formatter: renders and parses wire dates in the local time zone. Made once at start;
// reads the process's time zone at construction.
class WireDateFormatter {
  public:
    WireDateFormatter();

    // The minute that holds `instant`, e.g. "2024-05-01T09:30"; seconds are dropped.
    std::string render(Instant instant) const;

    // The whole text must be one wire date naming an existing day and minute (zero-padded
    // two-digit fields, four-digit year 0001..9999); anything else gives none.
    std::optional<Instant> parse(std::string_view text) const;
};

// The first `count` user-perceived characters (extended grapheme clusters) of UTF-8
// `text`, or all of it when it is shorter. A byte sequence that is not valid UTF-8 counts
// as a character of its own.
std::string firstCharacters(std::string_view text, std::size_t count);

}  // namespace tollvane::calendar
