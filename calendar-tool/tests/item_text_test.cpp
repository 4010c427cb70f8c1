/*
 * Tests the iCalendar writers eventItemText and reminderItemText by searching the written text for
 * whole lines and by parsing it back with libical. Timed events are written in the given zone
 * together with its VTIMEZONE, or in UTC when the zone has no usable name; all-day events become
 * local dates, and texts must survive escaping, folding and the removal of control characters.
 * Reminders get a floating DUE and an absolute alarm, and a written reminder is read back through
 * readIncompleteReminders. The helpers unfold lines, own a parsed tree and resolve a written time
 * to an Instant.
 */
#include "store/ical/item_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libical/ical.h>

#include <memory>

#include "store/ical/reminder_listing.h"
#include "tests/local_time.h"
#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testkit::localInstant;
using testkit::ScopedTimeZone;
using testkit::utcInstant;

// A fixed DTSTAMP, 2024-04-01 12:00 UTC, which the text must show as 20240401T120000Z.
const Instant stamp = utcInstant(2024, 4, 1, 12, 0);

// The text with folded lines joined again.
std::string unfolded(std::string text) {
    // Each fold is CR LF plus one space; removing all three bytes restores the full line so
    // HasSubstr can match a whole property. Each search restarts from the beginning, which is
    // harmless because the erased text is gone.
    for (size_t at; (at = text.find("\r\n ")) != std::string::npos;)
        text.erase(at, 3);
    return text;
}

struct Parsed {
    // Owns the tree returned by the parser and frees it once on destruction; copying is deleted so
    // two owners cannot free it twice.
    explicit Parsed(const std::string& text) : root(icalparser_parse_string(text.c_str())) {}
    ~Parsed() { icalcomponent_free(root); }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    // Returns null when no component of that kind exists, which the tests check with ASSERT_NE or
    // EXPECT_NE before use; the pointer stays valid only while this Parsed lives.
    icalcomponent* first(icalcomponent_kind kind) const {
        return icalcomponent_get_first_component(root, kind);
    }
    icalcomponent* root;
};

// The instant a DTSTART or DTEND names, resolved against the item's own VTIMEZONE.
Instant instantOf(icalcomponent* item, icalproperty_kind kind) {
    icalproperty* property = icalcomponent_get_first_property(item, kind);
    // Reading with the component lets libical find the TZID among the item's VTIMEZONE
    // definitions, so the written wall-clock time is resolved in the zone written with it.
    icaltimetype time = icalproperty_get_datetime_with_component(property, item);
    return Instant(std::chrono::seconds(
        icaltime_as_timet_with_zone(time, const_cast<icaltimezone*>(time.zone))));
}

// 07:30 to 08:15 UTC, which is 09:30 to 10:15 in Berlin under summer time (UTC+2), as the next
// test expects.
NewEvent timedEvent() {
    NewEvent event;
    event.title = "Dentist";
    event.startDate = utcInstant(2024, 5, 1, 7, 30);
    event.endDate = utcInstant(2024, 5, 1, 8, 15);
    return event;
}

TEST(EventItemTest, TimedEventIsWrittenInTheLocalZoneWithItsDefinition) {
    std::string text =
        unfolded(eventItemText(timedEvent(), "uid-1", stamp, "Europe/Berlin").value());

    EXPECT_THAT(text, HasSubstr("DTSTART;TZID=Europe/Berlin:20240501T093000\r\n"));
    EXPECT_THAT(text, HasSubstr("DTEND;TZID=Europe/Berlin:20240501T101500\r\n"));
    EXPECT_THAT(text, HasSubstr("BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"));
    EXPECT_THAT(text, HasSubstr("UID:uid-1\r\n"));
    EXPECT_THAT(text, HasSubstr("DTSTAMP:20240401T120000Z\r\n"));
    EXPECT_THAT(text, HasSubstr("SUMMARY:Dentist\r\n"));

    Parsed parsed(text);
    icalcomponent* event = parsed.first(ICAL_VEVENT_COMPONENT);
    ASSERT_NE(event, nullptr);
    // Round trip: the Berlin wall-clock text plus its VTIMEZONE must lead back to the very
    // instants given.
    EXPECT_EQ(instantOf(event, ICAL_DTSTART_PROPERTY), timedEvent().startDate);
    EXPECT_EQ(instantOf(event, ICAL_DTEND_PROPERTY), timedEvent().endDate);
}

TEST(EventItemTest, TheRepeatedHourAtTheEndOfSummerTimeKeepsItsInstant) {
    // 27 October 2024 in Berlin: 02:30 comes twice, at 00:30 and at 01:30 UTC. Readers take
    // the wall-clock text for the second pass.
    NewEvent event = timedEvent();
    // 00:30 UTC is the first 02:30 in Berlin, still at UTC+2; written with a TZID it would be read
    // as the second 02:30, 01:30 UTC, so the start must be written in UTC. The end, 01:30 UTC, is
    // that second pass and can keep the TZID form.
    event.startDate = utcInstant(2024, 10, 27, 0, 30);
    event.endDate = utcInstant(2024, 10, 27, 1, 30);
    std::string text = unfolded(eventItemText(event, "uid-1", stamp, "Europe/Berlin").value());

    EXPECT_THAT(text, HasSubstr("DTSTART:20241027T003000Z\r\n"));
    EXPECT_THAT(text, HasSubstr("DTEND;TZID=Europe/Berlin:20241027T023000\r\n"));
    Parsed parsed(text);
    icalcomponent* item = parsed.first(ICAL_VEVENT_COMPONENT);
    EXPECT_EQ(instantOf(item, ICAL_DTSTART_PROPERTY), event.startDate);
    EXPECT_EQ(instantOf(item, ICAL_DTEND_PROPERTY), event.endDate);
}

TEST(EventItemTest, ZonesWithoutAUsableNameAreWrittenInUtc) {
    // An empty name, an unknown zone and the two UTC names must all fall back to UTC with a
    // trailing Z and no VTIMEZONE.
    for (const char* zone : {"", "Mars/Olympus_Mons", "Etc/UTC", "UTC"}) {
        SCOPED_TRACE(zone);
        std::string text = eventItemText(timedEvent(), "uid-1", stamp, zone).value();
        EXPECT_THAT(text, HasSubstr("DTSTART:20240501T073000Z\r\n"));
        EXPECT_THAT(text, HasSubstr("DTEND:20240501T081500Z\r\n"));
        EXPECT_THAT(text, Not(HasSubstr("VTIMEZONE")));
    }
}

TEST(EventItemTest, AllDayEventsCoverEveryLocalDayTheRangeTouches) {
    // localInstant builds instants from Berlin wall-clock times while this zone is set.
    ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        Instant start, end;
        std::string dtstart, dtend;
    };
    // DTEND is the day after the last local day the range touches, and an end at exactly midnight
    // touches no part of its day. Example: 23:30 on 1 May to 00:30 on 2 May touches both days,
    // giving DTEND 20240503; ending at 00:00 on 2 May gives 20240502. An empty range at 1 May
    // 00:00 still yields one whole day.
    const Case cases[] = {
        {localInstant(2024, 5, 1, 0, 0), localInstant(2024, 5, 2, 0, 0), "20240501", "20240502"},
        {localInstant(2024, 5, 1, 9, 0), localInstant(2024, 5, 1, 10, 0), "20240501", "20240502"},
        {localInstant(2024, 5, 1, 9, 0), localInstant(2024, 5, 3, 0, 0), "20240501", "20240503"},
        {localInstant(2024, 5, 1, 23, 30), localInstant(2024, 5, 2, 0, 30), "20240501", "20240503"},
        {localInstant(2024, 5, 1, 0, 0), localInstant(2024, 5, 1, 0, 0), "20240501", "20240502"},
        {localInstant(2024, 12, 31, 10, 0), localInstant(2025, 1, 1, 10, 0), "20241231",
         "20250102"},
        // The local day, not the UTC one: 00:30 in Berlin is still the day before in UTC.
        {localInstant(2024, 5, 1, 0, 30), localInstant(2024, 5, 1, 1, 0), "20240501", "20240502"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dtstart + "-" + c.dtend);
        NewEvent event = timedEvent();
        event.isAllDay = true;
        event.startDate = c.start;
        event.endDate = c.end;
        std::string text = eventItemText(event, "uid-1", stamp, "Europe/Berlin").value();
        EXPECT_THAT(text, HasSubstr("DTSTART;VALUE=DATE:" + c.dtstart + "\r\n"));
        EXPECT_THAT(text, HasSubstr("DTEND;VALUE=DATE:" + c.dtend + "\r\n"));
        // Dates carry no zone, so no VTIMEZONE is written for all-day events.
        EXPECT_THAT(text, Not(HasSubstr("VTIMEZONE")));
    }
}

TEST(EventItemTest, OptionalTextsAppearOnlyWhenNotEmpty) {
    NewEvent bare = timedEvent();
    bare.title = "";
    bare.location = "";
    bare.notes = "";
    // An empty zone name means UTC, as an earlier test shows, so only the optional texts vary
    // here.
    std::string text = eventItemText(bare, "uid-1", stamp, "").value();
    EXPECT_THAT(text, Not(HasSubstr("SUMMARY")));
    EXPECT_THAT(text, Not(HasSubstr("LOCATION")));
    EXPECT_THAT(text, Not(HasSubstr("DESCRIPTION")));

    NewEvent full = timedEvent();
    full.location = "Room 4";
    full.notes = "Bring the card";
    text = eventItemText(full, "uid-1", stamp, "").value();
    EXPECT_THAT(text, HasSubstr("LOCATION:Room 4\r\n"));
    EXPECT_THAT(text, HasSubstr("DESCRIPTION:Bring the card\r\n"));
}

TEST(EventItemTest, TextsSurviveEscapingFoldingAndControlCharacters) {
    struct Case {
        std::string given, readBack;
    };
    // Sixty copies of 2-, 3- and 4-byte characters and a combining accent make a line long enough
    // to be folded; reading back the same bytes shows no character was split.
    const std::string longUnicode = [] {
        std::string s;
        for (int i = 0; i < 60; ++i)
            s += "ä€😀e\xcc\x81";  // 2-, 3-, 4-byte and combining
        return s;
    }();
    // Specials are escaped and read back unchanged; CR LF, lone CR and LF all read back as LF;
    // NUL, BEL and DEL are dropped while tab stays. The length 17 keeps the NUL inside the
    // std::string.
    const Case cases[] = {
        {"a,b;c\\d:e", "a,b;c\\d:e"},
        {"two\nlines\r\nthree\rfour", "two\nlines\nthree\nfour"},
        {std::string("nul\0bell\x07tab\tdel\x7f", 17), "nulbelltab\tdel"},
        {longUnicode, longUnicode},
    };
    for (const Case& c : cases) {
        NewEvent event = timedEvent();
        event.title = c.given;
        event.location = c.given;
        Parsed parsed(eventItemText(event, "uid-1", stamp, "Europe/Berlin").value());
        icalcomponent* item = parsed.first(ICAL_VEVENT_COMPONENT);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(icalcomponent_get_summary(item), c.readBack);
        EXPECT_EQ(icalcomponent_get_location(item), c.readBack);
    }
}

TEST(EventItemTest, ExtremeYearsDoNotBreakTheWriter) {
    // Years at both ends of the four-digit range and past 2038; only that the text still parses as
    // a VEVENT is checked.
    for (int year : {1, 1900, 2038, 9999}) {
        NewEvent event = timedEvent();
        event.startDate = utcInstant(year, 1, 1, 0, 0);
        event.endDate = utcInstant(year, 12, 31, 23, 59);
        Parsed parsed(eventItemText(event, "uid-1", stamp, "Europe/Berlin").value());
        EXPECT_NE(parsed.first(ICAL_VEVENT_COMPONENT), nullptr) << year;
    }
}

NewReminder dueReminder() {
    NewReminder reminder;
    reminder.title = "Call back";
    // 09:30 on 1 May 2024 as wall-clock parts, written below as DUE:20240501T093000.
    reminder.dueDateComponents = DueDateComponents{2024, 5, 1, 9, 30};
    // 07:30 UTC, which must be written with a trailing Z as an absolute trigger.
    reminder.alarm = utcInstant(2024, 5, 1, 7, 30);
    return reminder;
}

TEST(ReminderItemTest, DueIsFloatingAndTheAlarmAbsolute) {
    std::string text = unfolded(reminderItemText(dueReminder(), "uid-2", stamp).value());

    EXPECT_THAT(text, HasSubstr("BEGIN:VTODO\r\n"));
    EXPECT_THAT(text, HasSubstr("UID:uid-2\r\n"));
    EXPECT_THAT(text, HasSubstr("SUMMARY:Call back\r\n"));
    EXPECT_THAT(text, HasSubstr("STATUS:NEEDS-ACTION\r\n"));
    // No Z and no TZID: a floating time, read as the same wall-clock time wherever the reader is.
    EXPECT_THAT(text, HasSubstr("DUE:20240501T093000\r\n"));
    EXPECT_THAT(text, HasSubstr("BEGIN:VALARM\r\nACTION:DISPLAY\r\n"));
    EXPECT_THAT(text, HasSubstr("TRIGGER;VALUE=DATE-TIME:20240501T073000Z\r\n"));
    EXPECT_THAT(text, Not(HasSubstr("VTIMEZONE")));
}

TEST(ReminderItemTest, WithoutDueThereIsNoDueNorAlarmAndEmptyNotesAreLeftOut) {
    NewReminder reminder;
    reminder.title = "Someday";
    reminder.notes = "";
    std::string text = reminderItemText(reminder, "uid-2", stamp).value();
    EXPECT_THAT(text, Not(HasSubstr("DUE")));
    EXPECT_THAT(text, Not(HasSubstr("VALARM")));
    EXPECT_THAT(text, Not(HasSubstr("DESCRIPTION")));

    reminder.notes = "Some notes";
    EXPECT_THAT(reminderItemText(reminder, "uid-2", stamp).value(),
                HasSubstr("DESCRIPTION:Some notes"));
}

TEST(ReminderItemTest, WrittenRemindersReadBack) {
    // A zone other than UTC shows the floating due keeps 09:30 rather than being shifted.
    ScopedTimeZone zone("America/New_York");
    const auto read =
        readIncompleteReminders(reminderItemText(dueReminder(), "uid-2", stamp).value());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].title, "Call back");
    ASSERT_TRUE(read[0].due);
    EXPECT_EQ(read[0].due->day, 1);
    EXPECT_EQ(read[0].due->hour, 9);  // floating: the same wall-clock time in any zone
    EXPECT_EQ(read[0].due->minute, 30);
}

}  // namespace
}  // namespace tollvane::calendar
