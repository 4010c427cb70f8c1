/*
 * Checks WireDateFormatter, which reads and writes minutes as fixed YYYY-MM-DDTHH:MM text in the
 * process time zone, and firstCharacters, which cuts text after a number of user-perceived
 * characters. Parsing and rendering are tested for round trips, dropped seconds, clamping to the
 * years 1 to 9999, strict rejection of every other form and fixed readings across daylight saving
 * changes. ScopedTimeZone sets the zone for each test, and utc builds the expected instants.
 */
#include "wire_date.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

using std::chrono::seconds;
using testkit::ScopedTimeZone;

// Builds a UTC instant with no range checks, so years 0 and 12000 can probe the clamping below.
Instant utc(int year, int month, int day, int hour, int minute, int second = 0) {
    using namespace std::chrono;
    return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} +
           seconds{second};
}

TEST(WireDate, ParsesLocalMinutesAndRendersThemBack) {
    ScopedTimeZone zone("Europe/Berlin");
    const WireDateFormatter fmt;
    const struct {
        const char* text;
        Instant instant;
    } cases[] = {
        {"2024-05-01T09:30", utc(2024, 5, 1, 7, 30)},  // summer time, +02:00
        {"2024-01-05T07:05", utc(2024, 1, 5, 6, 5)},   // winter time, +01:00
        {"2024-01-05T19:05", utc(2024, 1, 5, 18, 5)},  // 24-hour clock
        {"2024-02-29T23:59", utc(2024, 2, 29, 22, 59)},
        {"9999-12-31T23:59", utc(9999, 12, 31, 22, 59)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each text must parse to its instant and render back to the very same text.
        EXPECT_EQ(fmt.parse(c.text), c.instant);
        EXPECT_EQ(fmt.render(c.instant), c.text);
    }
}

TEST(WireDate, RenderingDropsSeconds) {
    ScopedTimeZone zone("Europe/Berlin");
    // The 59 seconds are dropped, not rounded up to 09:31.
    EXPECT_EQ(WireDateFormatter().render(utc(2024, 5, 1, 7, 30, 59)), "2024-05-01T09:30");
}

TEST(WireDate, InstantsBeyondTheWireYearsRenderAsTheFirstOrLastMinute) {
    ScopedTimeZone zone("Europe/Berlin");
    const WireDateFormatter fmt;
    // At this far date the Berlin offset is not a whole hour, so 00:00 UTC shows as 00:53; year 0
    // lies before the wire range and clamps to its first minute.
    EXPECT_EQ(fmt.render(utc(1, 1, 1, 0, 0, 0)), "0001-01-01T00:53");
    EXPECT_EQ(fmt.render(utc(0, 6, 1, 0, 0, 0)), "0001-01-01T00:00");
    EXPECT_EQ(fmt.render(utc(9999, 12, 31, 22, 59, 0)), "9999-12-31T23:59");
    // 23:30 UTC is already 1 January 10000 in Berlin, so it clamps to the last minute, as year
    // 12000 does.
    EXPECT_EQ(fmt.render(utc(9999, 12, 31, 23, 30, 0)), "9999-12-31T23:59");
    EXPECT_EQ(fmt.render(utc(12000, 1, 1, 0, 0, 0)), "9999-12-31T23:59");
}

TEST(WireDate, RejectsAnythingButOneExistingMinuteInTheFixedForm) {
    ScopedTimeZone zone("Europe/Berlin");
    const WireDateFormatter fmt;
    // Only the exact form with ASCII digits is read: no seconds, zone suffix, padding changes,
    // signs, spaces or other separators, and the moment must exist, so month 13, 31 April, 29
    // February 2023, hour 24, minute 60 and year 0 all fail.
    for (const char* text : {
             "",
             "2024-05-01",
             "2024-05-01 09:30",
             "2024-05-01t09:30",
             "2024/05/01T09:30",
             "2024-05-01T09.30",
             "2024-5-01T09:30",
             "2024-05-1T09:30",
             "2024-05-01T9:30",
             "2024-05-01T09:3",
             "24-05-01T09:30",
             "2024-05-01T09:30:00",
             "2024-05-01T09:30Z",
             " 2024-05-01T09:30",
             "+024-05-01T09:30",
             "2024-05-01T09:+3",
             "2024-13-01T09:30",
             "2024-00-01T09:30",
             "2024-04-31T09:30",
             "2023-02-29T09:30",
             "2024-05-00T09:30",
             "2024-05-01T24:00",
             "2024-05-01T09:60",
             "0000-01-01T00:00",
             "\xef\xbc\x92"
             "024-05-01T09:30",  // a full-width digit
         }) {
        EXPECT_EQ(fmt.parse(text), std::nullopt) << '"' << text << '"';
    }
}

TEST(WireDate, DaylightSavingChangesHaveFixedReadings) {
    ScopedTimeZone zone("Europe/Berlin");
    const WireDateFormatter fmt;
    // 02:00 to 03:00 does not exist on 31 March 2024: read with the winter offset.
    EXPECT_EQ(fmt.parse("2024-03-31T02:30"), utc(2024, 3, 31, 1, 30));
    // 01:30 UTC is 03:30 in summer time, so a time inside the gap does not round-trip.
    EXPECT_EQ(fmt.render(utc(2024, 3, 31, 1, 30)), "2024-03-31T03:30");
    // 02:00 to 03:00 happens twice on 27 October 2024: the first time, in summer time.
    EXPECT_EQ(fmt.parse("2024-10-27T02:30"), utc(2024, 10, 27, 0, 30));
    // 03:00 comes after the repeated hour, so winter time (+01:00) applies, giving 02:00 UTC.
    EXPECT_EQ(fmt.parse("2024-10-27T03:00"), utc(2024, 10, 27, 2, 0));
}

TEST(WireDate, OnlyTheProcessTimeZoneMovesTheInstant) {
    const struct {
        const char* zone;
        Instant instant;
    } cases[] = {
        {"UTC", utc(2024, 5, 1, 9, 30)},
        {"America/New_York", utc(2024, 5, 1, 13, 30)},
        {"Asia/Kolkata", utc(2024, 5, 1, 4, 0)},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        // 09:30 local stays 09:30 in UTC, is 13:30 UTC from New York at -04:00 in summer, and
        // 04:00 UTC from Kolkata at +05:30.
        EXPECT_EQ(WireDateFormatter().parse("2024-05-01T09:30"), c.instant) << c.zone;
    }
}

TEST(FirstCharacters, CountsUserPerceivedCharacters) {
    const struct {
        std::string text;
        std::size_t count;
        std::string expected;
    } cases[] = {
        {"2024-05-01T09:30:45", 16, "2024-05-01T09:30"},
        {"short", 16, "short"},
        {"", 16, ""},
        // A combining acute accent joins the last digit.
        {"2024-05-01T09:30\u0301", 16, "2024-05-01T09:30\u0301"},
        {"2024-05-01T09:3\u03010", 16, "2024-05-01T09:3\u03010"},
        // A flag is two code points, a thumb with skin tone two as well: one character each.
        {"\U0001F1E9\U0001F1EA\U0001F44D\U0001F3FDab", 3,
         "\U0001F1E9\U0001F1EA\U0001F44D\U0001F3FDa"},
        {"e\u0301e\u0301", 1, "e\u0301"},
    };
    // The first case keeps 16 characters and drops :45; a combining accent stays with the
    // character before it, so 2024-05-01T09:3 plus accent counts 15 and the final 0 is the 16th
    // kept.
    for (const auto& c : cases) {
        EXPECT_EQ(firstCharacters(c.text, c.count), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace tollvane::calendar
