/*
 * Checks the two quick scans that judge iCalendar text without a full parse.
 * itemSpan(text).overlaps(start, end) may answer false only when no VEVENT in the text can reach
 * the range; the table covers the shapes that must force true, such as unknown zones, rules
 * without an end, folded lines, odd line endings and repeated properties. uidValues must give
 * every value of a UID line of the plain `UID:value` shape, or nullopt when a UID line has a shape
 * it cannot read exactly. Each case is reported by its name when it fails.
 */
#include "store/ical/item_skim.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/calendar_time.h"

namespace tollvane::calendar {
namespace {

// The range is the week of 2024-05-06 (UTC); skimming may only pass over items that
// cannot touch it whatever their zones.
TEST(ItemSkim, PassesOverOnlyItemsSurelyFarFromTheRange) {
    // Seven days from midnight UTC to midnight UTC; the cases sit just inside, just outside or far
    // from these two instants.
    const Instant start = instantFromUtc({2024, 5, 6, 0, 0, 0});
    const Instant end = instantFromUtc({2024, 5, 13, 0, 0, 0});
    // A one-hour event on 1 April, exactly five weeks (35 days) before the range starts; cases
    // append rules to it to test whether repeating can bring it into the range.
    const std::string far = "DTSTART:20240401T090000Z\nDTEND:20240401T100000Z\n";
    // The wrapper ends lines in CR LF while most bodies use bare LF, so these cases mix both line
    // endings in one text.
    const auto event = [](const std::string& body) {
        return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:x\r\n" + body +
               "END:VEVENT\r\nEND:VCALENDAR\r\n";
    };
    // Several texts hold two VEVENTs or an open one; whenever any VEVENT may reach the range, the
    // whole text must count as overlapping.
    const struct {
        const char* name;
        std::string text;
        // True where the item may reach the range, so the skim must keep it; false where it may
        // pass over it. Example from `far` with FREQ=WEEKLY;INTERVAL=2: occurrences fall on 1, 15
        // and 29 April and 13 May 09:00, just after the range ends at 13 May 00:00, so COUNT=4 and
        // the endless rule both expect false, while INTERVAL=5;COUNT=2 reaches 6 May 09:00 and
        // expects true.
        bool mayOverlap;
    } cases[] = {
        {"far single event", event(far), false},
        {"no VEVENT at all",
         "BEGIN:VCALENDAR\nBEGIN:VTODO\nDUE:20240507\nEND:VTODO\nEND:VCALENDAR\n", false},
        {"not iCalendar", "hello", false},
        {"inside the range", event("DTSTART:20240507T090000Z\nDTEND:20240507T100000Z\n"), true},
        {"a day before, zone unknown",
         event("DTSTART;TZID=Pacific/Kiritimati:20240505T090000\nDTEND;TZID=Pacific/Kiritimati:"
               "20240505T100000\n"),
         true},
        {"two days after the end", event("DTSTART;VALUE=DATE:20240515\n"), false},
        {"long event across the range", event("DTSTART:20240401T090000Z\nDTEND:20240601T090000Z\n"),
         true},
        {"all-day without end, the day before", event("DTSTART;VALUE=DATE:20240505\n"), true},
        {"lower-case names", event("dtstart:20240507T090000Z\n"), true},
        {"repeating without end", event(far + "RRULE:FREQ=WEEKLY\n"), true},
        {"ended before the range", event(far + "RRULE:FREQ=DAILY;UNTIL=20240501T000000Z\n"), false},
        {"ending in the range", event(far + "RRULE:FREQ=DAILY;UNTIL=20240507T000000Z\n"), true},
        {"ending the day before, as a date",
         event("DTSTART;VALUE=DATE:20240401\nRRULE:FREQ=DAILY;UNTIL=20240505\n"), true},
        {"counted, ended before the range", event(far + "RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=2\n"),
         false},
        {"counted, reaching into the range", event(far + "RRULE:FREQ=WEEKLY;INTERVAL=5;COUNT=2\n"),
         true},
        // Times in UTC without parameters are read exactly; the others within a zone's reach.
        {"counted, its last occurrence just after the range",
         event(far + "RRULE:FREQ=WEEKLY;INTERVAL=2;COUNT=4\n"), false},
        {"without length, at the start of the range", event("DTSTART:20240506T000000Z\n"), true},
        {"ending as the range starts, zoned",
         event("DTSTART;TZID=Europe/Berlin:20240505T220000\nDTEND;TZID=Europe/Berlin:"
               "20240506T000000\n"),
         true},
        {"an hour after the range", event("DTSTART:20240513T010000Z\n"), false},
        {"end with parameters", event("DTSTART:20240505T220000Z\nDTEND;X-A=b:20240505T230000Z\n"),
         true},
        // A series repeating at a fixed step is read only for ranges its windows reach.
        {"every other week without end, between its occurrences",
         event(far + "RRULE:FREQ=WEEKLY;INTERVAL=2\n"), false},
        {"every other week without end, zoned",
         event("DTSTART;TZID=Europe/Berlin:20240401T090000\nRRULE:FREQ=WEEKLY;INTERVAL=2\n"), true},
        {"every fifth week without end, meeting the range",
         event(far + "RRULE:FREQ=WEEKLY;INTERVAL=5\n"), true},
        {"every 40 days, one occurrence long enough to reach the range",
         event("DTSTART:20240320T090000Z\nDTEND:20240408T090000Z\nRRULE:FREQ=DAILY;INTERVAL=40\n"),
         true},
        {"every other week, an override in the range",
         event(far + "RRULE:FREQ=WEEKLY;INTERVAL=2\n") +
             event("RECURRENCE-ID:20240415T090000Z\nDTSTART:20240507T090000Z\n"),
         true},
        {"every other week, and a second such series",
         event(far + "RRULE:FREQ=WEEKLY;INTERVAL=2\n") +
             event("DTSTART:20240402T090000Z\nRRULE:FREQ=WEEKLY;INTERVAL=2\n"),
         true},
        {"every other week with BY parts", event(far + "RRULE:FREQ=WEEKLY;INTERVAL=2;BYDAY=MO\n"),
         true},
        {"every other week, two rules",
         event(far + "RRULE:FREQ=WEEKLY;INTERVAL=2\nRRULE:FREQ=WEEKLY;INTERVAL=4\n"), true},
        {"counted by months", event(far + "RRULE:FREQ=MONTHLY;COUNT=1\n"), true},
        {"counted with BY parts", event(far + "RRULE:FREQ=DAILY;COUNT=2;BYMONTH=5\n"), true},
        {"an ended rule beside an endless one",
         event(far + "RRULE:FREQ=DAILY;UNTIL=20240402T000000Z\nRRULE:FREQ=YEARLY\n"), true},
        {"folded rule", event(far + "RRULE:FREQ=DAILY;UNTIL=20240402T000000Z\n ;BYDAY=MO\n"), true},
        {"unknown rule part", event(far + "RRULE:FREQ=DAILY;COUNT=2;RSCALE=HEBREW\n"), true},
        {"added dates", event(far + "RDATE:20240507T090000Z\n"), true},
        {"an override counts by its own times", event(far + "RECURRENCE-ID:20240507T090000Z\n"),
         false},
        {"a change to this and all following, far from the range",
         event(far + "RECURRENCE-ID;RANGE=THISANDFUTURE:20240401T090000Z\n"), true},
        {"a folded override", event(far + "RECURRENCE-ID;VALUE=DATE-TIME\n :20240401T090000Z\n"),
         true},
        {"an override moved into the range",
         event("RECURRENCE-ID:20240401T090000Z\nDTSTART:20240507T090000Z\n"), true},
        {"duration", event("DTSTART:20240401T090000Z\nDURATION:P60D\n"), true},
        {"folded start", event("DTSTART;TZID=Europe/Berlin:2024\n 0507T090000\n"), true},
        {"unreadable start", event("DTSTART:2024-05-07\n"), true},
        {"no start", event("SUMMARY:x\n"), true},
        {"quoted colon in a parameter",
         event("DTSTART;TZID=\"a:b\":20240401T090000\nDTEND;TZID=\"a:b\":20240401T100000\n"),
         false},
        {"alarm and zone rules do not count",
         "BEGIN:VCALENDAR\nBEGIN:VTIMEZONE\nTZID:Z\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
         "RRULE:FREQ=YEARLY\nEND:STANDARD\nEND:VTIMEZONE\nBEGIN:VEVENT\n" +
             far + "BEGIN:VALARM\nDURATION:PT5M\nEND:VALARM\nEND:VEVENT\nEND:VCALENDAR\n",
         false},
        {"second event in range", event(far) + event("DTSTART:20240507T090000Z\n"), true},
        {"event left open", "BEGIN:VCALENDAR\nBEGIN:VEVENT\n" + far, true},
        // Shapes the parser reads, so the skim must not pass over them.
        {"lines ending in CR CR LF",
         "BEGIN:VCALENDAR\r\r\nBEGIN:VEVENT\r\r\nDTSTART:20240507T090000Z\r\r\n"
         "END:VEVENT\r\r\nEND:VCALENDAR\r\r\n",
         true},
        {"blanks after BEGIN:VEVENT", "BEGIN:VEVENT  \nDTSTART:20240507T090000Z\nEND:VEVENT\n",
         true},
        {"BEGIN folded inside its value", "BEGIN:VEV\n ENT\nDTSTART:20240507T090000Z\nEND:VEVENT\n",
         true},
        {"BEGIN with a semicolon", "BEGIN;VEVENT\nDTSTART:20240507T090000Z\nEND:VEVENT\n", true},
        {"byte order mark before a lone event",
         "\xEF\xBB\xBF"
         "BEGIN:VEVENT\nDTSTART:20240507T090000Z\nEND:VEVENT\n",
         true},
        {"stray END before a lone event",
         "END:VTODO\nBEGIN:VEVENT\nDTSTART:20240507T090000Z\nEND:VEVENT\n", true},
        {"END of another component than the open one",
         "BEGIN:VCALENDAR\nBEGIN:VEVENT\n" + far + "END:VTODO\nEND:VEVENT\nEND:VCALENDAR\n", true},
        {"two starts, the parser reads the first",
         event("DTSTART:20240101T090000Z\nDTEND:20241201T090000Z\nDTSTART:20241130T090000Z\n"),
         true},
        {"two ends",
         event("DTSTART:20240101T090000Z\nDTEND:20241201T090000Z\nDTEND:20240102T090000Z\n"), true},
        {"far, with line ends of CR CR LF",
         "BEGIN:VEVENT\r\r\nDTSTART:20240401T090000Z\r\r\nEND:VEVENT\r\r\n", false},
    };
    // Zoned and floating times cannot be placed exactly without zone data, so an event on 5 May in
    // Pacific/Kiritimati, a day before the range, still counts as maybe overlapping, while the
    // same gap in plain UTC does not.
    for (const auto& c : cases) {
        // overlaps is called on a fresh span per case, so no case depends on another; c.name shows
        // which one failed.
        EXPECT_EQ(itemSpan(c.text).overlaps(start, end), c.mayOverlap) << c.name;
    }
}

// Every UID the parser can find must be among the values, or the skim must say it cannot tell.
TEST(ItemSkim, ReadsUidLinesOnlyOfThePlainShape) {
    using Values = std::vector<std::string_view>;
    // Covers the shapes a parser could still read as a UID but a single-line scan could misread.
    const struct {
        const char* name;
        std::string text;
        // nullopt means the scan cannot tell, which differs from an empty list (no UID lines at
        // all). Example: "UID:long" followed by the folded line " -uid" unfolds to "long-uid", so
        // returning "long" would be wrong and the scan must give up.
        std::optional<Values> values;
    } cases[] = {
        {"one event", "BEGIN:VEVENT\r\nUID:a-1\r\nEND:VEVENT\r\n", Values{"a-1"}},
        {"none", "BEGIN:VEVENT\nDTSTART:20240507\nEND:VEVENT\n", Values{}},
        {"a series and an override, lower case", "UID:s\nuid:s\n", Values{"s", "s"}},
        {"line ends of CR CR LF", "UID:s\r\r\nSUMMARY:x\r\n", Values{"s"}},
        {"a byte order mark first", "\xEF\xBB\xBFUID:s\n", Values{"s"}},
        {"other names beginning with U", "URL:http://x\nUID:s\n", Values{"s"}},
        {"folded value", "UID:long\n -uid\n", std::nullopt},
        {"folded name", "UI\n D:s\n", std::nullopt},
        {"folded after the name", "UID\n :s\n", std::nullopt},
        {"parameters", "UID;X-A=1:s\n", std::nullopt},
        {"escaped comma", "UID:a\\,b\n", std::nullopt},
        {"empty", "UID:\n", std::nullopt},
        {"a longer name", "UIDX:s\n", std::nullopt},
        {"blank after the name", "UID :s\n", std::nullopt},
    };
    // The whole optional is compared, so an empty Values where nullopt is expected (or the
    // reverse) fails too.
    for (const auto& c : cases) {
        EXPECT_EQ(uidValues(c.text), c.values) << c.name;
    }
}

}  // namespace
}  // namespace tollvane::calendar
