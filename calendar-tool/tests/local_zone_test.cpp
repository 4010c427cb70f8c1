/*
 * Tests two functions that take the same three sources: TZ (possibly unset), the target of the
 * local-time link and the contents of a zone name file. localZoneName must give a zone database
 * name or an empty string. civilZoneVariable gives a replacement TZ value when the chosen zone is
 * a right/ one, and nullopt when nothing needs to change.
 */
#include "store/ical/local_zone.h"

#include <gtest/gtest.h>

namespace tollvane::calendar {
namespace {

TEST(LocalZoneTest, NameComesFromTheFirstSourceTheCLibraryWouldUse) {
    struct Case {
        std::optional<std::string> tz;
        std::string link, file, expected;
    };
    // A set TZ decides alone, even when empty. A leading colon and a zoneinfo, posix/ or right/
    // prefix are stripped, and a value that names no zone, or a path outside zoneinfo, gives "".
    // Only an unset TZ lets the link be used, and then the file, with its surrounding whitespace
    // trimmed.
    const Case cases[] = {
        {"Europe/Berlin", "/usr/share/zoneinfo/Asia/Tokyo", "Etc/UTC", "Europe/Berlin"},
        {":America/New_York", "", "", "America/New_York"},
        {":/usr/share/zoneinfo/Europe/Paris", "", "", "Europe/Paris"},
        {"/usr/share/zoneinfo/posix/Europe/Rome", "", "", "Europe/Rome"},
        {"posix/Europe/Berlin", "", "", "Europe/Berlin"},
        {"right/Europe/Berlin", "", "", "Europe/Berlin"},
        {"/usr/share/zoneinfo/right/Europe/Berlin", "", "", "Europe/Berlin"},
        {"Etc/GMT+5", "", "", "Etc/GMT+5"},
        // $TZ set but naming no zone: the C library does not look further, nor do we.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "/usr/share/zoneinfo/Asia/Tokyo", "", ""},
        {"<+03>-3", "", "", ""},
        {"", "/usr/share/zoneinfo/Asia/Tokyo", "", ""},
        {"/etc/localtime-copy", "", "", ""},
        {"../../etc/passwd", "", "", ""},
        {std::nullopt, "/usr/share/zoneinfo/Asia/Tokyo", "Etc/UTC", "Asia/Tokyo"},
        {std::nullopt, "../usr/share/zoneinfo/America/Sao_Paulo", "", "America/Sao_Paulo"},
        {std::nullopt, "/some/other/file", "Europe/Lisbon\n", "Europe/Lisbon"},
        {std::nullopt, "", "  Africa/Abidjan \n", "Africa/Abidjan"},
        {std::nullopt, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz.value_or("(unset)") + " | " + c.link + " | " + c.file);
        // The braces fill the sources in the order TZ, link, file.
        EXPECT_EQ(localZoneName({c.tz, c.link, c.file}), c.expected);
    }
}

TEST(LocalZoneTest, ZonesCountingLeapSecondsAreReplacedByTheirCivilTwin) {
    struct Case {
        std::optional<std::string> tz;
        std::string link;
        std::optional<std::string> expected;
    };
    // The result keeps the form TZ was written in, colon or full path alike, and drops only a
    // right/ that comes first after any zoneinfo directory. A right/ link with TZ unset gives a
    // bare name, and a set TZ hides the link.
    const Case cases[] = {
        {"right/Europe/Berlin", "", "Europe/Berlin"},
        {":right/Europe/Berlin", "", ":Europe/Berlin"},
        {"/usr/share/zoneinfo/right/Asia/Tokyo", "", "/usr/share/zoneinfo/Asia/Tokyo"},
        {":/usr/share/zoneinfo/right/UTC", "", ":/usr/share/zoneinfo/UTC"},
        {std::nullopt, "/usr/share/zoneinfo/right/Europe/Paris", "Europe/Paris"},
        // Civil already, or not a zone of the database: left alone.
        {"Europe/Berlin", "/usr/share/zoneinfo/right/Europe/Paris", std::nullopt},
        {"posix/Europe/Berlin", "", std::nullopt},
        {"/usr/share/zoneinfo/Europe/Berlin", "", std::nullopt},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "", std::nullopt},
        {"Europe/right/Berlin", "", std::nullopt},
        {std::nullopt, "/usr/share/zoneinfo/Europe/Paris", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz.value_or("(unset)") + " | " + c.link);
        // The file source is empty in every case here.
        EXPECT_EQ(civilZoneVariable({c.tz, c.link, ""}), c.expected);
    }
}

}  // namespace
}  // namespace tollvane::calendar
