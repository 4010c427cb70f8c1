// Wire dates: the one text form of every date and time that crosses tollvane-calendar's
// interface, "yyyy-MM-dd'T'HH:mm" in the process's local time zone, ASCII digits, whatever
// the locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/calendar_time.h"

namespace tollvane::calendar {

// The formatter: renders and parses wire dates in the local time zone. Made once at start;
// reads the process's time zone at construction.
class WireDateFormatter {
  public:
    WireDateFormatter();

    // The minute that holds `instant`, e.g. "2024-05-01T09:30"; seconds are dropped. An instant
    // before 0001-01-01T00:00 renders as that minute, one after 9999-12-31T23:59 as that one.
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
