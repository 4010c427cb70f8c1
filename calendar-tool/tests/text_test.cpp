/*
 * Tests the text helpers: trimming ASCII white space, reading fixed-width digit runs, splitting
 * key = value lines, and comparing or searching without regard to ASCII letter case.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace tollvane::calendar {
namespace {

TEST(Text, TrimsAsciiWhiteSpaceOnly) {
    EXPECT_EQ(trimmed(" \t\r\n\f\vname \v\f\n\r\t "), "name");
    EXPECT_EQ(trimmed("a b"), "a b");
    EXPECT_EQ(trimmed(" \t "), "");
    EXPECT_EQ(trimmed("\xc2\xa0name"), "\xc2\xa0name");  // a no-break space is no ASCII blank
}

TEST(Text, ReadsDigitsOrTellsThatItCannot) {
    EXPECT_EQ(readDigits("2024-05", 0, 4), 2024);
    EXPECT_EQ(readDigits("2024-05", 5, 2), 5);
    // A field that is not all digits gives -1: "4-" at index 3 and "+1" both fail, so no sign is
    // accepted.
    EXPECT_EQ(readDigits("2024-05", 3, 2), -1);
    EXPECT_EQ(readDigits("+1", 0, 2), -1);
}

TEST(Text, SplitsKeyValueLines) {
    // The split is at the first '=', and both sides are trimmed. An empty key or value is kept,
    // while a line without '=', or one starting with # after leading blanks, gives nothing.
    const struct {
        const char* line;
        std::optional<KeyValue> expected;
    } cases[] = {
        {"key = value", KeyValue{"key", "value"}},
        {"  key=value  ", KeyValue{"key", "value"}},
        {"key = a = b", KeyValue{"key", "a = b"}},
        {"key =", KeyValue{"key", ""}},
        {"= value", KeyValue{"", "value"}},
        {"key", std::nullopt},
        {"", std::nullopt},
        {"# key = value", std::nullopt},
        {"  #key = value", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto split = keyValueLine(c.line);
        ASSERT_EQ(split.has_value(), c.expected.has_value());
        if (split) {
            EXPECT_EQ(split->key, c.expected->key);
            EXPECT_EQ(split->value, c.expected->value);
        }
    }
}

TEST(Text, FoldsAsciiLettersOnly) {
    EXPECT_TRUE(equalsIgnoringAsciiCase("vEvent", "VEVENT"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("VEVENT", "VEVENTS"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("@", "`"));  // 0x40 and 0x60 differ by the case bit
    EXPECT_FALSE(equalsIgnoringAsciiCase("\xc3\xa9", "\xc3\x89"));  // é and É are not ASCII
    EXPECT_TRUE(containsIgnoringAsciiCase("BEGIN:vtodo", "VTODO"));
    EXPECT_TRUE(containsIgnoringAsciiCase("begin:VTodo", "vtodo"));
    EXPECT_FALSE(containsIgnoringAsciiCase("BEGIN:VTOD", "VTODO"));
    // Candidates in either case that do not match, before and after one that does.
    EXPECT_TRUE(containsIgnoringAsciiCase("vtoxVTOvTODx vTodO Vx", "VTODO"));
    EXPECT_TRUE(containsIgnoringAsciiCase("VVVVvvvvVTODO", "vtodo"));  // at the very end
    // Partial matches that keep failing up to the end must not be taken for a match.
    EXPECT_FALSE(containsIgnoringAsciiCase("vVvVvVvVvTOD", "VTODO"));
    EXPECT_FALSE(containsIgnoringAsciiCase("VTOD", "VTODO"));
    // An empty needle is found in any text.
    EXPECT_TRUE(containsIgnoringAsciiCase("any", ""));
    EXPECT_TRUE(containsIgnoringAsciiCase("a:b:TZID", ":tzid"));
    EXPECT_FALSE(containsIgnoringAsciiCase("a:b:TZI", ":tzid"));
}

}  // namespace
}  // namespace tollvane::calendar
