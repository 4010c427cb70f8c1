/*
 * Tests that readIncompleteReminders keeps only to-dos that are not finished, takes their title
 * from SUMMARY and turns DUE into wall-clock components in the process's time zone. A table of
 * calendar texts covers status and completion, each form of DUE, texts with no to-do at all, and
 * lenient reading of letter case, folded lines and bare line feeds. A second test checks a to-do
 * that has no SUMMARY.
 */
#include "store/ical/reminder_listing.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

using testkit::ScopedTimeZone;

// Wraps the given property lines in a calendar holding one to-do with UID t and SUMMARY Task;
// extra goes before the to-do so that a VTIMEZONE can come first.
std::string todo(const std::string& lines, const std::string& extra = "") {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:test\r\n" + extra +
           "BEGIN:VTODO\r\nUID:t\r\nSUMMARY:Task\r\n" + lines + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

// A zone defined inside the file under a name the zone database lacks: daylight time at -0400 from
// the second Sunday of March, standard time at -0500 from the first Sunday of November.
const std::string newYorkDefinition =
    "BEGIN:VTIMEZONE\r\nTZID:Custom/Eastern\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:-0500\r\nTZOFFSETTO:-0400\r\nDTSTART:20070311T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:-0400\r\nTZOFFSETTO:-0500\r\nDTSTART:20071104T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

TEST(ReminderReadingTest, CompletionAndDueForms) {
    // Every expected due time is Berlin wall time. 07:30Z on 1 May 2024 is 09:30 in summer time
    // (+2), and 23:30Z on 31 Dec 2024 is 00:30 on 1 Jan 2025 in winter time (+1). 03:30 in New
    // York (-4 in May) is also 07:30Z.
    ScopedTimeZone zone("Europe/Berlin");
    using Due = std::optional<DueDateComponents>;
    struct Case {
        std::string name, text;
        bool listed;
        Due due;
    };
    // An unknown TZID is expected to read as floating local time, and seconds are dropped. A date
    // gives no hour or minute, and an unreadable DUE leaves the to-do listed without a due date.
    const Case cases[] = {
        {"no due", todo(""), true, std::nullopt},
        {"needs action", todo("STATUS:NEEDS-ACTION\r\n"), true, std::nullopt},
        {"in process", todo("STATUS:IN-PROCESS\r\n"), true, std::nullopt},
        {"completed status", todo("STATUS:COMPLETED\r\n"), false, std::nullopt},
        {"cancelled", todo("STATUS:CANCELLED\r\n"), false, std::nullopt},
        {"completed date", todo("COMPLETED:20240101T000000Z\r\n"), false, std::nullopt},
        {"floating", todo("DUE:20240501T093045\r\n"), true, DueDateComponents{2024, 5, 1, 9, 30}},
        {"utc", todo("DUE:20240501T073000Z\r\n"), true, DueDateComponents{2024, 5, 1, 9, 30}},
        {"utc crossing the day", todo("DUE:20241231T233000Z\r\n"), true,
         DueDateComponents{2025, 1, 1, 0, 30}},
        {"tzid of the file", todo("DUE;TZID=Custom/Eastern:20240501T033000\r\n", newYorkDefinition),
         true, DueDateComponents{2024, 5, 1, 9, 30}},
        {"tzid of the zone database", todo("DUE;TZID=America/New_York:20240501T033000\r\n"), true,
         DueDateComponents{2024, 5, 1, 9, 30}},
        {"tzid nobody defines", todo("DUE;TZID=Nowhere/Special:20240501T093000\r\n"), true,
         DueDateComponents{2024, 5, 1, 9, 30}},
        {"date", todo("DUE;VALUE=DATE:20240501\r\n"), true, DueDateComponents{2024, 5, 1, {}, {}}},
        {"garbage due", todo("DUE:tomorrow\r\n"), true, std::nullopt},
        {"event only",
         "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nDTSTART:20240501T093000Z\r\n"
         "END:VEVENT\r\nEND:VCALENDAR\r\n",
         false, std::nullopt},
        {"not icalendar", "hello", false, std::nullopt},
        {"empty", "", false, std::nullopt},
        {"bare vtodo", "BEGIN:VTODO\r\nUID:t\r\nSUMMARY:Task\r\nEND:VTODO\r\n", true, std::nullopt},
        {"lower case",
         "begin:vcalendar\r\nbegin:vtodo\r\nuid:t\r\nsummary:Task\r\nend:vtodo\r\n"
         "end:vcalendar\r\n",
         true, std::nullopt},
        {"folded inside the word",
         "BEGIN:VCALENDAR\r\nBEGIN:VT\r\n ODO\r\nUID:t\r\nSUMMARY:Task\r\nEND:VT\r\n\tODO\r\n"
         "END:VCALENDAR\r\n",
         true, std::nullopt},
        {"bare line feeds, folded",
         "BEGIN:VCALENDAR\nBEGIN:V\n TODO\nUID:t\nSUMMARY:Task\nEND:VTODO\nEND:VCALENDAR\n", true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = readIncompleteReminders(c.text);
        // ASSERT ends this case before read[0] is touched when nothing was listed.
        ASSERT_EQ(read.size(), c.listed ? 1u : 0u);
        if (read.empty()) continue;
        EXPECT_EQ(read[0].title, "Task");
        ASSERT_EQ(read[0].due.has_value(), c.due.has_value());
        if (!c.due) continue;
        EXPECT_EQ(read[0].due->year, c.due->year);
        EXPECT_EQ(read[0].due->month, c.due->month);
        EXPECT_EQ(read[0].due->day, c.due->day);
        EXPECT_EQ(read[0].due->hour, c.due->hour);
        EXPECT_EQ(read[0].due->minute, c.due->minute);
    }
}

TEST(ReminderReadingTest, MissingSummaryGivesAnEmptyTitle) {
    const auto read = readIncompleteReminders(
        "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:t\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].title, "");
}

}  // namespace
}  // namespace tollvane::calendar
