/*
 * Tests OccurrenceLister. Given a range, append parses one calendar text and adds to a vector each
 * event occurrence that overlaps the range, with its title, start, end, all-day flag and
 * recurrence flag. The helpers wrap a VEVENT body in a VCALENDAR and render each occurrence as a
 * line in the zone set by ScopedTimeZone, so expected times are local wall-clock times. The cases
 * cover overlap bounds, each kind of time, all-day events, daylight-saving changes, exceptions,
 * overrides, added dates, and agreement between skipping ahead and expanding from the start.
 */
#include "store/ical/event_listing.h"

#include <gtest/gtest.h>

#include "tests/test_support.h"
#include "wire_date.h"

namespace tollvane::calendar {
namespace {

using testkit::ScopedTimeZone;

// One VCALENDAR around `body` (lines separated by \n; CRLF is added).
std::string calendarOf(const std::string& body) {
    // VERSION and PRODID come before the body in each calendar.
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
    std::size_t from = 0;
    while (from < body.size()) {
        const auto to = body.find('\n', from);
        text += body.substr(from, to - from) + "\r\n";
        // When no newline is left, find returns npos, substr takes the rest of the body, and the
        // loop stops. A trailing \n ends the loop through from == size, without adding an empty
        // line.
        if (to == std::string::npos) break;
        from = to + 1;
    }
    return text + "END:VCALENDAR\r\n";
}

// The listed occurrences as "title start end [all-day] [recurring]", in store order.
std::vector<std::string> listing(const std::string& body, const char* start, const char* end) {
    const WireDateFormatter fmt;
    std::vector<Event> found;
    // The bounds are read in the same wire format that render writes.
    OccurrenceLister lister(*fmt.parse(start), *fmt.parse(end));
    EXPECT_TRUE(lister.append(calendarOf(body),
                              std::make_shared<const Calendar>(Calendar{"c", "Cal", true}), found));
    std::vector<std::string> lines;
    for (const auto& event : found) {
        EXPECT_EQ(event.calendar->title, "Cal");
        lines.push_back(event.title + " " + fmt.render(event.startDate) + " " +
                        fmt.render(event.endDate) + (event.isAllDay ? " all-day" : "") +
                        (event.hasRecurrenceRules ? " recurring" : ""));
    }
    return lines;
}

using Lines = std::vector<std::string>;

TEST(EventListing, AnEventIsListedWhenItOverlapsTheRange) {
    ScopedTimeZone zone("UTC");
    const std::string event =
        "BEGIN:VEVENT\nUID:1\nSUMMARY:Talk\nDTSTART:20240501T100000Z\nDTEND:20240501T110000Z\n"
        "END:VEVENT";
    const std::string instant =
        "BEGIN:VEVENT\nUID:2\nSUMMARY:Ping\nDTSTART:20240501T100000Z\nEND:VEVENT";
    const struct {
        const char* start;
        const char* end;
        bool listed;
        bool instantListed;
    } cases[] = {
        {"2024-05-01T00:00", "2024-05-02T00:00", true, true},
        {"2024-05-01T10:30", "2024-05-01T10:45", true, false},   // inside the event
        {"2024-05-01T10:59", "2024-05-01T12:00", true, false},   // its last minute
        {"2024-05-01T11:00", "2024-05-01T12:00", false, false},  // starts as it ends
        {"2024-05-01T09:00", "2024-05-01T10:00", false, false},  // ends as it starts
        {"2024-05-01T10:00", "2024-05-01T10:01", true, true},
        {"2024-05-02T00:00", "2024-05-01T00:00", false, false},  // backwards
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.end);
        // The overlap is half-open: an event is listed when it starts before the range ends and
        // ends after the range starts. A zero-length event is listed only when its start lies in
        // [start, end). So the 10:00 instant is listed in 10:00–10:01 but not in 09:00–10:00, and
        // a backwards range lists nothing.
        EXPECT_EQ(listing(event, c.start, c.end).size(), c.listed ? 1u : 0u);
        EXPECT_EQ(listing(instant, c.start, c.end).size(), c.instantListed ? 1u : 0u);
    }
}

TEST(EventListing, ReadsEachKindOfTime) {
    // New York is UTC-4 in May and Berlin is UTC+2, so 13:00Z and 15:00 Berlin both render as
    // 09:00. The file's own Berlin zone at +05:00 turns 18:00 into 13:00Z, then 09:00, and adding
    // PT1H30M gives 10:30. An unknown TZID is read as local time. A timed event with no end has
    // zero length, and an empty title leaves a leading space.
    ScopedTimeZone zone("America/New_York");
    const struct {
        const char* name;
        std::string body;
        Lines expected;
    } cases[] = {
        {"UTC",
         "BEGIN:VEVENT\nUID:u\nSUMMARY:A\nDTSTART:20240501T130000Z\nDTEND:20240501T140000Z\nEND:"
         "VEVENT",
         {"A 2024-05-01T09:00 2024-05-01T10:00"}},
        {"floating is local",
         "BEGIN:VEVENT\nUID:f\nSUMMARY:A\nDTSTART:20240501T090000\nDTEND:20240501T093000\nEND:"
         "VEVENT",
         {"A 2024-05-01T09:00 2024-05-01T09:30"}},
        {"system zone",
         "BEGIN:VEVENT\nUID:s\nSUMMARY:A\nDTSTART;TZID=Europe/Berlin:20240501T150000\n"
         "DTEND;TZID=Europe/Berlin:20240501T160000\nEND:VEVENT",
         {"A 2024-05-01T09:00 2024-05-01T10:00"}},
        {"end in another zone",
         "BEGIN:VEVENT\nUID:e\nSUMMARY:Flight\nDTSTART;TZID=Europe/Berlin:20240501T150000\n"
         "DTEND;TZID=America/New_York:20240501T180000\nEND:VEVENT",
         {"Flight 2024-05-01T09:00 2024-05-01T18:00"}},
        {"the file's VTIMEZONE before the system's",
         "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
         "TZOFFSETFROM:+0500\nTZOFFSETTO:+0500\nEND:STANDARD\nEND:VTIMEZONE\n"
         "BEGIN:VEVENT\nUID:v\nSUMMARY:A\nDTSTART;TZID=Europe/Berlin:20240501T180000\n"
         "DURATION:PT1H30M\nEND:VEVENT",
         {"A 2024-05-01T09:00 2024-05-01T10:30"}},
        {"unknown zone is local",
         "BEGIN:VEVENT\nUID:x\nSUMMARY:A\nDTSTART;TZID=Nowhere Standard Time:20240501T090000\n"
         "DTEND;TZID=Nowhere Standard Time:20240501T100000\nEND:VEVENT",
         {"A 2024-05-01T09:00 2024-05-01T10:00"}},
        {"all-day with exclusive end",
         "BEGIN:VEVENT\nUID:d\nSUMMARY:Trip\nDTSTART;VALUE=DATE:20240501\n"
         "DTEND;VALUE=DATE:20240503\nEND:VEVENT",
         {"Trip 2024-05-01T00:00 2024-05-03T00:00 all-day"}},
        {"all-day without end lasts a day",
         "BEGIN:VEVENT\nUID:d1\nSUMMARY:Holiday\nDTSTART;VALUE=DATE:20240501\nEND:VEVENT",
         {"Holiday 2024-05-01T00:00 2024-05-02T00:00 all-day"}},
        {"all-day with duration",
         "BEGIN:VEVENT\nUID:d2\nSUMMARY:Fair\nDTSTART;VALUE=DATE:20240501\nDURATION:P2D\nEND:"
         "VEVENT",
         {"Fair 2024-05-01T00:00 2024-05-03T00:00 all-day"}},
        {"no title, no location",
         "BEGIN:VEVENT\nUID:n\nDTSTART:20240501T130000Z\nEND:VEVENT",
         {" 2024-05-01T09:00 2024-05-01T09:00"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listing(c.body, "2024-05-01T00:00", "2024-05-02T00:00"), c.expected) << c.name;
    }
}

// In Tokyo the all-day event covers 2 May 00:00 to 3 May 00:00 local. A range ending exactly at
// its start misses it, and one holding its last minute finds it.
TEST(EventListing, AllDayEventsAreLocalDays) {
    ScopedTimeZone zone("Asia/Tokyo");
    const std::string body =
        "BEGIN:VEVENT\nUID:d\nSUMMARY:Day\nDTSTART;VALUE=DATE:20240502\nEND:VEVENT";
    EXPECT_EQ(listing(body, "2024-05-01T00:00", "2024-05-02T00:00"), Lines{});
    EXPECT_EQ(listing(body, "2024-05-02T23:59", "2024-05-03T00:00"),
              Lines{"Day 2024-05-02T00:00 2024-05-03T00:00 all-day"});
}

// 09:00 in Berlin is 03:00 in New York until 10 March, when New York moves to UTC-4 and the gap
// becomes five hours, giving 04:00. From 31 March Berlin moves to UTC+2 and the result is 03:00
// again.
TEST(EventListing, ASeriesInAnotherZoneKeepsItsWallClockAcrossDaylightSavingChanges) {
    // Berlin and New York change their clocks three weeks apart.
    ScopedTimeZone zone("America/New_York");
    const std::string body =
        "BEGIN:VEVENT\nUID:w\nSUMMARY:Sync\nDTSTART;TZID=Europe/Berlin:20240226T090000\n"
        "DTEND;TZID=Europe/Berlin:20240226T093000\nRRULE:FREQ=WEEKLY\nEND:VEVENT";
    EXPECT_EQ(listing(body, "2024-03-04T00:00", "2024-04-02T00:00"),
              (Lines{"Sync 2024-03-04T03:00 2024-03-04T03:30 recurring",
                     "Sync 2024-03-11T04:00 2024-03-11T04:30 recurring",
                     "Sync 2024-03-18T04:00 2024-03-18T04:30 recurring",
                     "Sync 2024-03-25T04:00 2024-03-25T04:30 recurring",
                     "Sync 2024-04-01T03:00 2024-04-01T03:30 recurring"}));
}

// Berlin loses an hour on 31 March, yet each floating start stays at 07:00. P1DT1H adds a calendar
// day and then an hour, so the 30 March occurrence ends at 08:00 on 31 March rather than 09:00.
TEST(EventListing, LocalSeriesKeepTheirWallClockAndDaysAcrossTheChange) {
    ScopedTimeZone zone("Europe/Berlin");
    const std::string body =
        "BEGIN:VEVENT\nUID:l\nSUMMARY:Run\nDTSTART:20240330T070000\nDURATION:P1DT1H\n"
        "RRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT";
    EXPECT_EQ(listing(body, "2024-03-30T00:00", "2024-04-10T00:00"),
              (Lines{"Run 2024-03-30T07:00 2024-03-31T08:00 recurring",
                     "Run 2024-03-31T07:00 2024-04-01T08:00 recurring",
                     "Run 2024-04-01T07:00 2024-04-02T08:00 recurring"}));
}

// London is UTC+1 in May and the output is in UTC. The daily 09:00 London series runs from 6 to 11
// May at 08:00Z. EXDATE removes the 7th and 9th. The 8th becomes 09:00Z under a new title. The
// override for the 10th names its RECURRENCE-ID in UTC, matches 09:00 London, and is cancelled.
// The 11th moves out of the range. RDATE adds 12 May at 09:00Z, keeping the series' 15 minutes.
TEST(EventListing, SeriesHonourExdatesOverridesAndRdates) {
    ScopedTimeZone zone("UTC");
    const std::string body =
        "BEGIN:VEVENT\nUID:s\nSUMMARY:Standup\nLOCATION:Room 1\n"
        "DTSTART;TZID=Europe/London:20240506T090000\nDTEND;TZID=Europe/London:20240506T091500\n"
        "RRULE:FREQ=DAILY;COUNT=6\n"
        "EXDATE;TZID=Europe/London:20240507T090000,20240509T090000\n"
        "RDATE;TZID=Europe/London:20240512T100000\n"
        "END:VEVENT\n"
        // Moved an hour later, and renamed.
        "BEGIN:VEVENT\nUID:s\nSUMMARY:Late "
        "standup\nRECURRENCE-ID;TZID=Europe/London:20240508T090000\n"
        "DTSTART;TZID=Europe/London:20240508T100000\nDTEND;TZID=Europe/London:20240508T101500\n"
        "END:VEVENT\n"
        // Cancelled.
        "BEGIN:VEVENT\nUID:s\nSUMMARY:Standup\nRECURRENCE-ID:20240510T080000Z\nSTATUS:CANCELLED\n"
        "DTSTART;TZID=Europe/London:20240510T090000\nDTEND;TZID=Europe/London:20240510T091500\n"
        "END:VEVENT\n"
        // Moved from the 11th to the previous week, out of the range.
        "BEGIN:VEVENT\nUID:s\nSUMMARY:Standup\nRECURRENCE-ID;TZID=Europe/London:20240511T090000\n"
        "DTSTART;TZID=Europe/London:20240501T090000\nDTEND;TZID=Europe/London:20240501T091500\n"
        "END:VEVENT\n"
        // Another series' override in the same file changes nothing here.
        "BEGIN:VEVENT\nUID:other\nSUMMARY:Other\nRECURRENCE-ID;TZID=Europe/London:20240506T090000\n"
        "DTSTART;TZID=Europe/London:20240506T120000\nEND:VEVENT";
    // Occurrences of the series come first and overrides follow in file order. An override whose
    // series has no master is still listed, flagged as recurring.
    EXPECT_EQ(listing(body, "2024-05-06T00:00", "2024-05-13T00:00"),
              (Lines{"Standup 2024-05-06T08:00 2024-05-06T08:15 recurring",
                     "Standup 2024-05-12T09:00 2024-05-12T09:15 recurring",
                     "Late standup 2024-05-08T09:00 2024-05-08T09:15 recurring",
                     "Other 2024-05-06T11:00 2024-05-06T11:00 recurring"}));
}

// The monthly series on the 1st has no start inside the range. Only the June occurrence moved to 7
// May is listed.
TEST(EventListing, AnOverrideMovedIntoTheRangeIsListed) {
    ScopedTimeZone zone("UTC");
    const std::string body =
        "BEGIN:VEVENT\nUID:m\nSUMMARY:Review\nDTSTART:20240401T150000Z\nDURATION:PT1H\n"
        "RRULE:FREQ=MONTHLY\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:m\nSUMMARY:Review\nRECURRENCE-ID:20240601T150000Z\n"
        "DTSTART:20240507T150000Z\nDURATION:PT1H\nEND:VEVENT";
    EXPECT_EQ(listing(body, "2024-05-06T00:00", "2024-05-13T00:00"),
              Lines{"Review 2024-05-07T15:00 2024-05-07T16:00 recurring"});
}

// UNTIL 22:00Z on 9 May is 18:00 in New York, exactly the last start, so 9 May is kept. A
// date-only EXDATE removes the timed occurrence on 7 May.
TEST(EventListing, AllDaySeriesAndDateExceptions) {
    ScopedTimeZone zone("America/New_York");
    const std::string body =
        "BEGIN:VEVENT\nUID:b\nSUMMARY:Birthday\nDTSTART;VALUE=DATE:19900507\n"
        "RRULE:FREQ=YEARLY\nEND:VEVENT\n"
        "BEGIN:VEVENT\nUID:g\nSUMMARY:Gym\nDTSTART:20240506T180000\nDURATION:PT1H\n"
        "RRULE:FREQ=DAILY;UNTIL=20240509T220000Z\nEXDATE;VALUE=DATE:20240507\nEND:VEVENT";
    EXPECT_EQ(listing(body, "2024-05-06T00:00", "2024-05-13T00:00"),
              (Lines{"Birthday 2024-05-07T00:00 2024-05-08T00:00 all-day recurring",
                     "Gym 2024-05-06T18:00 2024-05-06T19:00 recurring",
                     "Gym 2024-05-08T18:00 2024-05-08T19:00 recurring",
                     "Gym 2024-05-09T18:00 2024-05-09T19:00 recurring"}));
}

// 09:00 Berlin summer time on 8 May equals UNTIL, and it is listed.
TEST(EventListing, UntilIsTheLastStartInclusive) {
    ScopedTimeZone zone("UTC");
    // UNTIL is 07:00 UTC, exactly the third start in Berlin summer time.
    const std::string body =
        "BEGIN:VEVENT\nUID:u\nSUMMARY:U\nDTSTART;TZID=Europe/Berlin:20240506T090000\n"
        "RRULE:FREQ=DAILY;UNTIL=20240508T070000Z\nEND:VEVENT";
    EXPECT_EQ(listing(body, "2024-05-01T00:00", "2024-06-01T00:00"),
              (Lines{"U 2024-05-06T07:00 2024-05-06T07:00 recurring",
                     "U 2024-05-07T07:00 2024-05-07T07:00 recurring",
                     "U 2024-05-08T07:00 2024-05-08T07:00 recurring"}));
}

// The excluded occurrence still counts toward COUNT=30, so the series ends on 19 May. Reaching
// that result from a range beginning on 18 May means counting from the series start.
TEST(EventListing, ACountedSeriesEndsAfterItsCountWhereverTheRangeStarts) {
    ScopedTimeZone zone("UTC");
    // Thirty days from 20 April, the 25 April one excluded: the last is on 19 May.
    const std::string body =
        "BEGIN:VEVENT\nUID:c\nSUMMARY:C\nDTSTART:20240420T120000Z\n"
        "RRULE:FREQ=DAILY;COUNT=30\nEXDATE:20240425T120000Z\nEND:VEVENT";
    EXPECT_EQ(listing(body, "2024-05-18T00:00", "2024-06-01T00:00"),
              (Lines{"C 2024-05-18T12:00 2024-05-18T12:00 recurring",
                     "C 2024-05-19T12:00 2024-05-19T12:00 recurring"}));
}

// Open-ended rules skip ahead to the range; counted rules cannot. A rule with a large
// COUNT is expanded from its start, so both must agree.
TEST(EventListing, SkippingAheadGivesTheOccurrencesOfExpandingFromTheStart) {
    ScopedTimeZone zone("Europe/Berlin");
    const char* rules[] = {
        "FREQ=DAILY",
        "FREQ=DAILY;INTERVAL=10",
        "FREQ=WEEKLY;BYDAY=MO,TH",
        "FREQ=WEEKLY;INTERVAL=3;BYDAY=TU",
        "FREQ=MONTHLY;BYMONTHDAY=7,-1",
        "FREQ=MONTHLY;BYDAY=2MO",
        "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
        "FREQ=YEARLY;BYMONTH=5;BYDAY=2SU",
        "FREQ=MONTHLY;INTERVAL=5",
        "FREQ=YEARLY;INTERVAL=2;BYMONTH=6",
        "FREQ=HOURLY;INTERVAL=7",
        "FREQ=MINUTELY;INTERVAL=90",
        "FREQ=HOURLY;INTERVAL=5;BYMINUTE=30",
        "FREQ=HOURLY;BYDAY=MO",
        "FREQ=HOURLY;INTERVAL=5;BYDAY=TU",
    };
    for (const char* rule : rules) {
        // The three kinds of start are zoned in Chicago, floating, and date-only. At 23:30,
        // Chicago time is already the next day in Berlin, which tests day-boundary handling.
        for (const char* dtstart : {"DTSTART;TZID=America/Chicago:20200103T233000",
                                    "DTSTART:20200103T233000", "DTSTART;VALUE=DATE:20200103"}) {
            const std::string open = std::string("BEGIN:VEVENT\nUID:r\nSUMMARY:R\n") + dtstart +
                                     "\nDURATION:PT2H\nRRULE:" + rule + "\nEND:VEVENT";
            const std::string counted = std::string("BEGIN:VEVENT\nUID:r\nSUMMARY:R\n") + dtstart +
                                        "\nDURATION:PT2H\nRRULE:" + rule +
                                        ";COUNT=100000\nEND:VEVENT";
            const Lines expected = listing(counted, "2024-05-06T00:00", "2025-01-01T00:00");
            // Requiring a non-empty result stops the two forms from matching merely by both
            // listing nothing.
            EXPECT_FALSE(expected.empty()) << rule << " " << dtstart;
            EXPECT_EQ(listing(open, "2024-05-06T00:00", "2025-01-01T00:00"), expected)
                << rule << " " << dtstart;
        }
    }
}

// A series of a fixed step is placed by arithmetic, counted or not; libical steps through
// the same series from its start when a BY part that leaves nothing out makes it one of
// another kind.
TEST(EventListing, FixedStepsGiveTheOccurrencesOfLibicalsSteps) {
    ScopedTimeZone zone("Europe/Berlin");
    const char* rules[] = {"FREQ=DAILY;INTERVAL=3", "FREQ=WEEKLY;INTERVAL=2",
                           "FREQ=HOURLY;INTERVAL=7", "FREQ=MINUTELY;INTERVAL=90",
                           "FREQ=SECONDLY;INTERVAL=4000"};
    for (const char* rule : rules) {
        for (const char* dtstart : {"DTSTART;TZID=America/Chicago:20200103T233000",
                                    "DTSTART:20200103T233000Z", "DTSTART;VALUE=DATE:20200103"}) {
            // Both forms of each series differ only in the parts appended to the rule.
            const auto item = [&](const std::string& parts) {
                return std::string("BEGIN:VEVENT\nUID:r\nSUMMARY:R\n") + dtstart +
                       "\nDURATION:PT2H\nRRULE:" + rule + parts + "\nEND:VEVENT";
            };
            const auto around = [](const std::string& text) {
                return listing(text, "2024-03-25T00:00", "2024-04-08T00:00");
            };
            // A BYMONTH that lists all twelve months excludes nothing, but libical then steps
            // through the series. Its result is the reference for the counted and open forms. The
            // range spans Berlin's change on 31 March.
            const Lines stepped = around(item(";BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;COUNT=100000"));
            EXPECT_FALSE(stepped.empty()) << rule << " " << dtstart;
            EXPECT_EQ(around(item(";COUNT=100000")), stepped) << rule << " " << dtstart;
            EXPECT_EQ(around(item("")), stepped) << rule << " " << dtstart;
        }
    }
}

TEST(EventListing, TextThatIsNoCalendarIsRefused) {
    std::vector<Event> found;
    const auto calendar = std::make_shared<const Calendar>(Calendar{"c", "Cal", true});
    // Starting from a default-constructed Instant, the range is about sixty years long, so a
    // refusal cannot come from the range.
    const Instant start{}, end = start + std::chrono::hours{24 * 365 * 60};
    OccurrenceLister lister(start, end);
    // An empty text, plain words, a VTODO without a VCALENDAR, and bytes that are not text each
    // make append return false and add nothing.
    for (const char* text : {"", "hello", "BEGIN:VTODO\r\nEND:VTODO\r\n", "\xff\xfe"}) {
        EXPECT_FALSE(lister.append(text, calendar, found)) << text;
    }
    EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace tollvane::calendar
