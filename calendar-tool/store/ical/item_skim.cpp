#include "store/ical/item_skim.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "util/calendar_time.h"
#include "util/text.h"

namespace tollvane::calendar {
namespace {

using std::chrono::seconds;

// A content line split into its name and value (parameters dropped). The value starts after
// the first colon outside double quotes.
struct Line {
    std::string_view name;
    std::string_view value;
};

std::optional<Line> split(std::string_view line) {
    std::size_t nameEnd = 0;
    while (nameEnd < line.size() && line[nameEnd] != ';' && line[nameEnd] != ':')
        ++nameEnd;
    if (nameEnd == line.size()) return std::nullopt;
    bool quoted = false;
    for (std::size_t i = nameEnd; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ':' && !quoted) return Line{line.substr(0, nameEnd), line.substr(i + 1)};
    }
    return std::nullopt;
}

// "YYYYMMDD", "YYYYMMDDTHHMMSS" or with a trailing Z, read as if UTC.
std::optional<Instant> roughTime(std::string_view value) {
    LocalDateTime fields;
    if (value.size() != 8 && value.size() != 15 && value.size() != 16) return std::nullopt;
    fields.year = readDigits(value, 0, 4);
    fields.month = readDigits(value, 4, 2);
    fields.day = readDigits(value, 6, 2);
    if (value.size() > 8) {
        if (value[8] != 'T' || (value.size() == 16 && value[15] != 'Z')) return std::nullopt;
        fields.hour = readDigits(value, 9, 2);
        fields.minute = readDigits(value, 11, 2);
        fields.second = readDigits(value, 13, 2);
    }
    if (!isValidCalendarTime(fields)) return std::nullopt;
    return instantFromUtc(fields);
}

// How late an RRULE lets its series start: every occurrence starts at most this long after
// DTSTART (COUNT) or no later than this instant (UNTIL, a day added for DATE values and
// slack); neither when it repeats without end. `step` is the fixed wall-clock step of a
// daily or weekly rule without BY parts, of which each step is one occurrence. None when
// the rule repeats without end at other than such a step, or this skim cannot tell.
struct Reach {
    std::optional<Instant> until;
    std::optional<seconds> afterStart;
    seconds step{0};
};

std::optional<long long> smallNumber(std::string_view text) {
    if (text.empty() || text.size() > 6) return std::nullopt;
    const int value = readDigits(text, 0, text.size());
    if (value < 0) return std::nullopt;
    return value;
}

std::optional<Reach> reachOf(std::string_view rule) {
    std::optional<Instant> until;
    std::optional<long long> count;
    long long interval = 1;
    long long unit = 0;  // seconds per step of the frequency, when every step is one occurrence
    bool byParts = false;
    while (!rule.empty()) {
        const auto partEnd = std::min(rule.find(';'), rule.size());
        const std::string_view part = rule.substr(0, partEnd);
        rule.remove_prefix(std::min(partEnd + 1, rule.size()));
        const auto equals = part.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = part.substr(0, equals);
        const std::string_view value = part.substr(equals + 1);
        if (equalsIgnoringAsciiCase(key, "UNTIL")) {
            until = roughTime(value);
            if (!until) return std::nullopt;
        } else if (equalsIgnoringAsciiCase(key, "COUNT")) {
            count = smallNumber(value);
            if (!count) return std::nullopt;
        } else if (equalsIgnoringAsciiCase(key, "INTERVAL")) {
            const auto number = smallNumber(value);
            if (!number || *number == 0) return std::nullopt;
            interval = *number;
        } else if (equalsIgnoringAsciiCase(key, "FREQ")) {
            // Months and years have unequal lengths, so their counted rules are not bounded
            // here.
            unit = equalsIgnoringAsciiCase(value, "SECONDLY")   ? 1
                   : equalsIgnoringAsciiCase(value, "MINUTELY") ? 60
                   : equalsIgnoringAsciiCase(value, "HOURLY")   ? 3600
                   : equalsIgnoringAsciiCase(value, "DAILY")    ? 86400
                   : equalsIgnoringAsciiCase(value, "WEEKLY")   ? 7 * 86400
                                                                : 0;
        } else if (key.size() > 2 && equalsIgnoringAsciiCase(key.substr(0, 2), "BY")) {
            byParts = true;
        } else if (!equalsIgnoringAsciiCase(key, "WKST")) {
            return std::nullopt;
        }
    }
    const seconds step{!byParts && unit >= 86400 ? interval * unit : 0};
    if (until) return Reach{*until + seconds{86400}, std::nullopt, step};
    if (count && unit > 0 && !byParts) {
        return Reach{std::nullopt, seconds{std::max(0LL, *count - 1) * interval * unit}, step};
    }
    if (!count && step > seconds{0}) return Reach{std::nullopt, std::nullopt, step};
    return std::nullopt;
}

}  // namespace

namespace {

// The lines of a text one by one, as the parser reads them (see essentialContentLines): up to
// the first NUL, without a leading byte order mark. Lines come without their ends, LF, CR LF
// or CR CR LF (text that went through two conversions of line ends); empty ones are skipped.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text.substr(0, text.find('\0'))) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") text_.remove_prefix(3);
    }

    // The next line into `line`; false after the last.
    bool next(std::string_view& line) {
        const std::string_view text = text_;
        std::size_t from = from_;
        bool found = false;
        while (!found && from < text.size()) {
            auto to = text.find('\n', from);
            if (to == std::string_view::npos) to = text.size();
            line = text.substr(from, to - from);
            from = to + 1;
            while (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            found = !line.empty();
        }
        from_ = from;
        return found;
    }

  private:
    std::string_view text_;
    std::size_t from_ = 0;
};

// A component name as BEGIN and END lines carry it: letters, digits and hyphens.
bool isPlainName(std::string_view value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

// A time without parameters in UTC ("...Z"), which every reader takes as the same instant.
bool isPlainUtc(std::string_view line, std::string_view name, std::string_view value) {
    return line[name.size()] == ':' && value.size() == 16;
}

}  // namespace

bool ItemSpan::Series::overlaps(Instant start, Instant end) const {
    if (othersEarliest < end && othersLatest > start) return true;
    if (end <= anchor) return false;
    if (start < anchor + width) return true;
    // Ranges this far out are not worth the arithmetic's care: in doubt.
    constexpr Instant far{seconds{std::int64_t{1} << 40}};
    if (start > far) return true;
    // The first window that ends after `start`, and whether it begins before `end`.
    const long long k = (start - anchor - width) / period + 1;
    return anchor + k * period < end;
}

ItemSpan itemSpan(std::string_view text) {
    const ItemSpan allTime;
    ItemSpan span{Instant::max(), Instant::min(), std::nullopt};  // nothing until a VEVENT is read
    // The components open, outermost first; the skim reads no deeper than the parser may.
    std::array<std::string_view, 64> open;
    std::size_t depth = 0;
    std::size_t eventDepth = 0;  // depth of the open VEVENT, 0 when none
    Instant dtstart{}, dtend{};
    bool hasStart = false, hasEnd = false, dateOnly = false;
    Instant lastUntil = Instant::min();             // the latest UNTIL of the event's rules
    seconds longestReach{0};                        // the longest counted reach of its rules
    int rules = 0;                                  // the event's RRULEs
    bool endless = false;                           // one of them repeats without end
    seconds step{0};                                // the fixed step of its last rule, if any
    bool preciseStart = false, preciseEnd = false;  // plain UTC times
    bool timeLine = false;                          // the last line was one this skim reads
    // The one series whose windows are known, and the span of everything else.
    std::optional<ItemSpan::Series> series;
    bool seriesInDoubt = false;  // a second such series: the span alone counts
    ItemSpan others{Instant::max(), Instant::min(), std::nullopt};

    Lines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (line[0] == ' ' || line[0] == '\t') {
            if (timeLine) return allTime;  // a folded line the skim reads: leave it to the parser
            continue;
        }
        timeLine = false;
        const auto parsed = split(line);
        if (!parsed) {
            timeLine = true;  // its value comes on a folded line: unread, so in doubt
            continue;
        }
        const auto [name, value] = *parsed;

        const bool begins = equalsIgnoringAsciiCase(name, "BEGIN");
        if (begins || equalsIgnoringAsciiCase(name, "END")) {
            // The parser reads odd shapes of these lines too (parameters, blanks after the
            // name, a value folded in two): the skim reads only the plain one.
            if (line[name.size()] != ':' || !isPlainName(value)) return allTime;
            timeLine = true;
            if (begins) {
                if (depth == open.size()) return allTime;
                open[depth++] = value;
                if (eventDepth == 0 && equalsIgnoringAsciiCase(value, "VEVENT")) {
                    eventDepth = depth;
                    hasStart = hasEnd = false;
                    lastUntil = Instant::min();
                    longestReach = seconds{0};
                    rules = 0;
                    endless = false;
                    step = seconds{0};
                }
                continue;
            }
            // An END that closes no open component, or another than the innermost one.
            if (depth == 0 || !equalsIgnoringAsciiCase(open[depth - 1], value)) return allTime;
            if (depth == eventDepth) {
                eventDepth = 0;
                if (!hasStart) return allTime;
                const seconds length =
                    hasEnd ? std::max(seconds{0}, dtend - dtstart) : seconds{dateOnly ? 86400 : 0};
                // A second either side keeps occurrences without length at the edges.
                const seconds slack =
                    preciseStart && (!hasEnd || preciseEnd) ? seconds{1} : zoneSlack;
                const Instant lastStart = std::max({dtstart, lastUntil, dtstart + longestReach});
                const Instant earliest = dtstart - slack;
                const Instant latest = endless ? Instant::max() : lastStart + length + slack;
                span.earliest = std::min(span.earliest, earliest);
                span.latest = std::max(span.latest, latest);
                if (rules == 1 && step > seconds{0} && !series && !seriesInDoubt) {
                    series = ItemSpan::Series{earliest, step, length + 2 * slack};
                } else {
                    if (rules == 1 && step > seconds{0}) seriesInDoubt = true;
                    others.earliest = std::min(others.earliest, earliest);
                    others.latest = std::max(others.latest, latest);
                }
            }
            --depth;
            continue;
        }
        if (eventDepth == 0 || depth != eventDepth) continue;

        if (equalsIgnoringAsciiCase(name, "RDATE") || equalsIgnoringAsciiCase(name, "EXRULE") ||
            equalsIgnoringAsciiCase(name, "DURATION")) {
            return allTime;
        }
        if (equalsIgnoringAsciiCase(name, "RECURRENCE-ID")) {
            // A change to this and all following occurrences moves the series' later ones
            // wherever it says, whatever the series' own reach.
            const std::string_view parameters =
                line.substr(name.size(), line.size() - name.size() - value.size());
            if (containsIgnoringAsciiCase(parameters, "RANGE")) return allTime;
            timeLine = true;  // a folded line may say more
            continue;
        }
        if (equalsIgnoringAsciiCase(name, "RRULE")) {
            const auto reach = reachOf(value);
            if (!reach) return allTime;
            if (reach->until) lastUntil = std::max(lastUntil, *reach->until);
            if (reach->afterStart) longestReach = std::max(longestReach, *reach->afterStart);
            endless = endless || (!reach->until && !reach->afterStart);
            step = reach->step;
            ++rules;
            timeLine = true;  // a folded rule may say more
            continue;
        }
        const bool isStart = equalsIgnoringAsciiCase(name, "DTSTART");
        if (isStart || equalsIgnoringAsciiCase(name, "DTEND")) {
            // The parser reads the first of two; whichever it is, leave it to the parser.
            if (isStart ? hasStart : hasEnd) return allTime;
            const auto time = roughTime(value);
            if (!time) return allTime;
            if (isStart) {
                dtstart = *time;
                hasStart = true;
                dateOnly = value.size() == 8;
                preciseStart = isPlainUtc(line, name, value);
            } else {
                dtend = *time;
                hasEnd = true;
                preciseEnd = isPlainUtc(line, name, value);
            }
            timeLine = true;
        }
    }
    if (eventDepth != 0) return allTime;  // a VEVENT left open: let the parser judge it
    if (series && !seriesInDoubt) {
        // The others' span, and the series' own (which the windows refine), make the span.
        series->othersEarliest = others.earliest;
        series->othersLatest = others.latest;
        span.series = series;
    }
    return span;
}

std::optional<std::vector<std::string_view>> uidValues(std::string_view text) {
    std::vector<std::string_view> found;
    bool mayBeUid = false;  // the last line was a UID line, or a folded start of one
    Lines lines(text);
    std::string_view line;
    while (lines.next(line)) {
        if (line[0] == ' ' || line[0] == '\t') {
            if (mayBeUid) return std::nullopt;  // unfolded, it may be or change a UID line
            continue;
        }
        const std::size_t head = std::min<std::size_t>(line.size(), 3);
        mayBeUid = equalsIgnoringAsciiCase(line.substr(0, head), std::string_view("UID", head));
        if (!mayBeUid || line.size() < 3) continue;
        if (line.size() < 5 || line[3] != ':' || line.find('\\') != std::string_view::npos) {
            return std::nullopt;
        }
        found.push_back(line.substr(4));
    }
    return found;
}

}  // namespace tollvane::calendar
