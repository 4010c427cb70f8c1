/*
 * Checks the conversion between an instant and local due-date fields (year, month, day and
 * optional hour and minute) under a fixed zone. instantOf gives nullopt for an impossible date or
 * an out-of-range field, and treats a missing hour and minute as midnight.
 */
#include "util/calendar_time.h"

#include <gtest/gtest.h>

#include "tests/local_time.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

using testkit::localInstant;
using testkit::ScopedTimeZone;
using testkit::utcInstant;

TEST(DueDateTest, InstantToLocalFieldsAndBack) {
    // Berlin is UTC+1 in winter, so 23:30 UTC on 31 December is 00:30 local on 1 January 2025,
    // which crosses into a new year.
    ScopedTimeZone zone("Europe/Berlin");
    DueDateComponents due =
        dueDateComponents(utcInstant(2024, 12, 31, 23, 30) + std::chrono::seconds(45));
    EXPECT_EQ(due.year, 2025);
    EXPECT_EQ(due.month, 1);
    EXPECT_EQ(due.day, 1);
    EXPECT_EQ(due.hour, 0);
    EXPECT_EQ(due.minute, 30);
    // The fields hold no seconds, so the extra 45 seconds are lost and converting back gives
    // 23:30:00 UTC rather than the original instant.
    EXPECT_EQ(instantOf(due), utcInstant(2024, 12, 31, 23, 30));
}

TEST(DueDateTest, ComponentsToInstant) {
    ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        DueDateComponents due;
        std::optional<Instant> expected;
    };
    // 2024 is a leap year and 2023 is not, so only the 2024 date of 29 February is accepted. Hour
    // 24, minute 60 and hour -1 lie just outside their ranges.
    const Case cases[] = {
        {{2024, 5, 1, 9, 30}, localInstant(2024, 5, 1, 9, 30)},
        {{2024, 5, 1, {}, {}}, localInstant(2024, 5, 1, 0, 0)},  // a day: its midnight
        {{2024, 2, 29, 12, 0}, localInstant(2024, 2, 29, 12, 0)},
        {{2023, 2, 29, 12, 0}, std::nullopt},
        {{2024, 4, 31, 12, 0}, std::nullopt},
        {{2024, 13, 1, 12, 0}, std::nullopt},
        {{2024, 0, 1, 12, 0}, std::nullopt},
        {{2024, 5, 0, 12, 0}, std::nullopt},
        {{2024, 5, 1, 24, 0}, std::nullopt},
        {{2024, 5, 1, 9, 60}, std::nullopt},
        {{2024, 5, 1, -1, 0}, std::nullopt},
    };
    for (const Case& c : cases) {
        // value_or(-9) prints -9 when the hour is absent, so a failing row can still be
        // identified.
        EXPECT_EQ(instantOf(c.due), c.expected) << c.due.year << "-" << c.due.month << "-"
                                                << c.due.day << " " << c.due.hour.value_or(-9);
    }
}

}  // namespace
}  // namespace tollvane::calendar
