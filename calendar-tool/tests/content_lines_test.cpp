/*
 * Tests essentialContentLines, which reduces iCalendar text to the lines the tool reads. It joins
 * continuation lines, ends every line with LF, drops properties it does not use, and puts each
 * RDATE or EXDATE value on its own line. For input too long or too deeply nested to read in
 * bounded time, it returns nullopt.
 */
#include "store/ical/content_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace tollvane::calendar {
namespace {

TEST(ContentLinesTest, KeepsWhatTheToolReadsUnfoldedOneValuePerRecurrenceLine) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // Property names are matched regardless of case. A quoted TZID containing a comma is not
    // split, and the empty value between two commas is dropped. The length argument of 27 keeps
    // the NUL byte inside the string. A continuation line with nothing before it is discarded.
    const Case cases[] = {
        {"folds joined, CRLF and LF alike, other properties left out",
         "\xEF\xBB\xBF"
         "BEGIN:VEVENT\r\nSUMMARY:Long\r\n  title\r\nDESCRIPTION:many\r\n lines\nX-FOO:1,2\n"
         "ATTENDEE;CN=\"A:B\":mailto:a@b\r\nsummary:lower case\nEND:VEVENT\r\n",
         "BEGIN:VEVENT\nSUMMARY:Long title\nsummary:lower case\nEND:VEVENT\n"},
        {"every value of an RDATE or EXDATE on a line of its own",
         "RDATE;VALUE=PERIOD:20240101T000000Z/PT1H,20240102T000000Z/PT2H\r\n"
         "EXDATE;TZID=\"A,B\":20240101T000000,,20240102T000000\r\n",
         "RDATE;VALUE=PERIOD:20240101T000000Z/PT1H\nRDATE;VALUE=PERIOD:20240102T000000Z/PT2H\n"
         "EXDATE;TZID=\"A,B\":20240101T000000\nEXDATE;TZID=\"A,B\":20240102T000000\n"},
        {"a NUL byte ends the text, as libical reads it",
         std::string("UID:a\r\nSUMMARY:b\0c\r\nUID:d\r\n", 27), "UID:a\nSUMMARY:b\n"},
        {"a continuation without a line to continue", " stray\r\nUID:a\r\n", "UID:a\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(essentialContentLines(c.text), c.expected);
    }
}

TEST(ContentLinesTest, ItemsThatCannotBeReadInBoundedTimeGiveNothing) {
    // Each text exceeds one bound: a rule longer than maximumRuleLength, a parameter prefix longer
    // than maximumRecurrencePrefix, ten thousand values, or one more opened component than
    // maximumNesting.
    const std::string longRule =
        "RRULE:FREQ=DAILY;BYMONTHDAY=" + std::string(maximumRuleLength, '1');
    const std::string longPrefix = "RDATE;X-P=" + std::string(maximumRecurrencePrefix, 'p') + ":1";
    std::string manyValues = "RDATE;TZID=Europe/Berlin;VALUE=DATE-TIME:";
    for (int n = 0; n < 10000; ++n)
        manyValues += "1,";
    std::string nested;
    for (int n = 0; n <= maximumNesting; ++n)
        nested += "BEGIN:VEVENT\r\n";
    for (const std::string& text : {longRule, longPrefix, manyValues, nested}) {
        EXPECT_EQ(essentialContentLines(text), std::nullopt) << text.substr(0, 60);
    }
    // A short rule within every bound is still read.
    EXPECT_NE(essentialContentLines("RRULE:FREQ=DAILY;COUNT=3\r\n"), std::nullopt);
    // Components one after another are no nesting, however many.
    std::string sequence;
    // The 2 * maximumNesting + 1 sibling components nest only two deep inside the VCALENDAR, so
    // the count is far past the limit while the depth is not.
    for (int n = 0; n <= 2 * maximumNesting; ++n)
        sequence += "BEGIN:VEVENT\r\nEND:VEVENT\r\n";
    EXPECT_NE(essentialContentLines("BEGIN:VCALENDAR\r\n" + sequence + "END:VCALENDAR\r\n"),
              std::nullopt);
}

}  // namespace
}  // namespace tollvane::calendar
