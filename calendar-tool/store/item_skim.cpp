/*
 * Skims an item's iCalendar text line by line, without a parser, to decide whether it may touch a
 * range. Component nesting is tracked so that only the DTSTART and DTEND of each outermost VEVENT
 * are read, as if the wall-clock times were UTC. split, digits and roughTime turn one content line
 * into the name and the rough instant the skim needs. mayOverlap returns true at the first event
 * near the range or the first sign of doubt, and false only when every VEVENT closed far from the
 * range.
 */
#include "item_skim.h"

#include <algorithm>
#include <optional>

#include "wire_date.h"

namespace tollvane::calendar {
namespace {

using std::chrono::seconds;

constexpr seconds zoneSlack{2 * 86400};

// Only ASCII letters are folded, by shifting a to z down by 32; every other byte must match
// exactly, so "Begin" equals "BEGIN" and texts of different lengths never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'a' && x <= 'z' ? x - 32 : x) == (y >= 'a' && y <= 'z' ? y - 32 : y);
           });
}

// A content line split into its name and value (parameters dropped). The value starts after
// the first colon outside double quotes.
struct Line {
    std::string_view name;
    std::string_view value;
};

// The name ends at the first ';' or ':'. From there each '"' toggles quoting, so with
// DTSTART;TZID="a:b":20240101T090000 the name is DTSTART and the value is 20240101T090000. A line
// with no colon outside quotes gives none and is skipped.
std::optional<Line> split(std::string_view line) {
    const auto nameEnd = line.find_first_of(";:");
    if (nameEnd == std::string_view::npos) return std::nullopt;
    bool quoted = false;
    for (std::size_t i = nameEnd; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) return Line{line.substr(0, nameEnd), line.substr(i + 1)};
    }
    return std::nullopt;
}

// Gives -1 at the first non-digit. Nothing is bounds-checked, so the caller must make sure that at
// + count is within the text, as roughTime does by checking the length first.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYYMMDD", "YYYYMMDDTHHMMSS" or with a trailing Z, read as if UTC.
std::optional<Instant> roughTime(std::string_view value) {
    LocalDateTime fields;
    // Only these lengths are read: 8 for a date, 15 for a wall-clock time, 16 for a UTC time. Any
    // TZID parameter is ignored, which the zone slack allows for.
    if (value.size() != 8 && value.size() != 15 && value.size() != 16) return std::nullopt;
    fields.year = digits(value, 0, 4);
    fields.month = digits(value, 4, 2);
    fields.day = digits(value, 6, 2);
    if (value.size() > 8) {
        if (value[8] != 'T' || (value.size() == 16 && value[15] != 'Z')) return std::nullopt;
        fields.hour = digits(value, 9, 2);
        fields.minute = digits(value, 11, 2);
        fields.second = digits(value, 13, 2);
    }
    // A field with a non-digit holds -1 at this point and goes through the same validity check.
    if (!isValidCalendarTime(fields)) return std::nullopt;
    return instantFromUtc(fields);
}

}  // namespace

bool mayOverlap(std::string_view text, Instant start, Instant end) {
    // Only the first VEVENT not inside another open VEVENT is tracked. eventDepth remembers its
    // depth, so its own END can be told from that of a nested component.
    int depth = 0;       // nesting of components
    int eventDepth = 0;  // depth of the open VEVENT, 0 when none
    Instant dtstart{}, dtend{};
    bool hasStart = false, hasEnd = false, dateOnly = false;
    bool timeLine = false;  // the last property was a time this skim reads

    std::size_t from = 0;
    while (from < text.size()) {
        auto to = text.find('\n', from);
        if (to == std::string_view::npos) to = text.size();
        std::string_view line = text.substr(from, to - from);
        from = to + 1;
        // Lines ending in CRLF lose the CR, so their values compare like those of LF-only text.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line[0] == ' ' || line[0] == '\t') {
            // A continuation line right after DTSTART or DTEND means the time just read may be
            // incomplete.
            if (timeLine) return true;  // a folded time: leave it to the parser
            continue;
        }
        timeLine = false;
        const auto parsed = split(line);
        if (!parsed) continue;
        const auto [name, value] = *parsed;

        if (equalsIgnoringCase(name, "BEGIN")) {
            ++depth;
            if (eventDepth == 0 && equalsIgnoringCase(value, "VEVENT")) {
                eventDepth = depth;
                // Times are reset for each event, so one event's DTSTART never stands for the next
                // one's.
                hasStart = hasEnd = false;
            }
            continue;
        }
        if (equalsIgnoringCase(name, "END")) {
            if (eventDepth != 0 && depth == eventDepth) {
                eventDepth = 0;
                if (!hasStart) return true;
                const Instant last =
                    hasEnd ? std::max(dtstart, dtend) : dtstart + seconds{dateOnly ? 86400 : 0};
                // Overlap test with two days of slack on each side. For a range from day 10 to day
                // 11, an event on day 5 ends with slack on day 7 and is passed over; an event
                // ending on day 8 at 13:00 reaches day 10 at 13:00 and counts.
                if (dtstart - zoneSlack < end && last + zoneSlack > start) return true;
            }
            --depth;
            continue;
        }
        // Properties of nested components, such as a VALARM's, and lines outside events are
        // ignored.
        if (eventDepth == 0 || depth != eventDepth) continue;

        if (equalsIgnoringCase(name, "RRULE") || equalsIgnoringCase(name, "RDATE") ||
            equalsIgnoringCase(name, "EXRULE") || equalsIgnoringCase(name, "RECURRENCE-ID") ||
            equalsIgnoringCase(name, "DURATION")) {
            return true;
        }
        const bool isStart = equalsIgnoringCase(name, "DTSTART");
        if (isStart || equalsIgnoringCase(name, "DTEND")) {
            const auto time = roughTime(value);
            // A value of any other shape, such as one with fractional parts, is left to the
            // parser.
            if (!time) return true;
            if (isStart) {
                dtstart = *time;
                hasStart = true;
                dateOnly = value.size() == 8;
            } else {
                dtend = *time;
                hasEnd = true;
            }
            timeLine = true;
        }
    }
    // Text with no VEVENT at all gives false.
    return eventDepth != 0;  // a VEVENT left open: let the parser judge it
}

}  // namespace tollvane::calendar
