/*
 * Wraps the libical calls the store makes: a once-only switch to non-fatal errors, parsing through
 * a reader that feeds libical only the essential content lines, and printing. It also collects
 * properties or subcomponents into vectors, so later look-ups cannot move libical's walk position.
 * parseComponent drops every VTIMEZONE that hasBoundedChanges rejects before it returns the root.
 * The remaining functions rank duplicate copies of an item, build UTC times with the tool's own
 * arithmetic, read wall-clock times in a libical zone through instantFromWallClock, and resolve
 * TZIDs to built-in zones.
 */
#include "store/ical/libical_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "store/ical/content_lines.h"
#include "store/ical/windows_zones.h"

namespace tollvane::calendar {

void setUpLibical() {
    // A function-local static is initialised once even when several threads call at the same
    // moment, so the error mode is set a single time.
    static const bool done = [] {
        icalerror_set_errors_are_fatal(0);
        return true;
    }();
    (void)done;
}

namespace {

// Hands libical's parser the lines of a text a piece at a time, as its own string reader
// does, but looks for a line's end only within the piece: libical's reader searches the rest
// of the whole line for every piece, which makes a long line cost the square of its length.
struct PieceSource {
    const char* next;
    const char* end;
};

char* nextPiece(char* out, size_t size, void* data) {
    auto* source = static_cast<PieceSource*>(data);
    // At the end of the text, or when the buffer cannot hold one character plus the terminator,
    // the null result tells libical there are no more pieces.
    if (source->next == source->end || size < 2) return nullptr;
    // One byte is kept for the NUL; with size 4096 and 10 bytes left, at most 10 are taken.
    const size_t room = std::min(size - 1, static_cast<size_t>(source->end - source->next));
    const auto* newline = static_cast<const char*>(std::memchr(source->next, '\n', room));
    // A piece ends just after the first newline within reach. When there is none, the piece fills
    // the room and the line continues in the next call.
    const size_t length =
        newline != nullptr ? static_cast<size_t>(newline - source->next) + 1 : room;
    std::memcpy(out, source->next, length);
    out[length] = '\0';
    source->next += length;
    return out;
}

}  // namespace

IcalComponent parseComponent(std::string_view text) {
    setUpLibical();
    // Text that gives no lines gives no component, and libical is never called.
    const std::optional<std::string> lines = essentialContentLines(text);
    if (!lines) return nullptr;
    PieceSource source{lines->data(), lines->data() + lines->size()};
    icalparser* parser = icalparser_new();
    if (parser == nullptr) return nullptr;
    icalparser_set_gen_data(parser, &source);
    // The source lives in this frame, and the parser that points to it is freed on the next line,
    // so the pointer never outlives it.
    IcalComponent root(icalparser_parse(parser, nextPiece));
    icalparser_free(parser);
    if (root && icalcomponent_isa(root.get()) == ICAL_VCALENDAR_COMPONENT) {
        // The zones are collected first, so removing and freeing them inside the loop does not
        // disturb the walk.
        for (icalcomponent* zone : componentsOf(root.get(), ICAL_VTIMEZONE_COMPONENT)) {
            if (hasBoundedChanges(zone)) continue;
            icalcomponent_remove_component(root.get(), zone);
            icalcomponent_free(zone);
        }
    }
    return root;
}

std::optional<std::string> componentText(icalcomponent* component) {
    char* text = icalcomponent_as_ical_string_r(component);
    if (text == nullptr) return std::nullopt;
    std::string copy(text);
    std::free(text);
    return copy;
}

std::vector<icalproperty*> propertiesOf(icalcomponent* component, icalproperty_kind kind) {
    std::vector<icalproperty*> found;
    for (icalproperty* property = icalcomponent_get_first_property(component, kind);
         property != nullptr; property = icalcomponent_get_next_property(component, kind)) {
        found.push_back(property);
    }
    return found;
}

std::vector<icalcomponent*> componentsOf(icalcomponent* component, icalcomponent_kind kind) {
    std::vector<icalcomponent*> found;
    for (icalcomponent* part = icalcomponent_get_first_component(component, kind); part != nullptr;
         part = icalcomponent_get_next_component(component, kind)) {
        found.push_back(part);
    }
    return found;
}

bool hasRulePart(const short* parts) {
    // An empty part holds ICAL_RECURRENCE_ARRAY_MAX in its first slot.
    return parts[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

namespace {

int partCount(const short* parts, int size) {
    int count = 0;
    while (count < size && parts[count] != ICAL_RECURRENCE_ARRAY_MAX)
        ++count;
    // An absent part counts as 1 so that it does not zero the product; BYMONTH=3,10 alone gives 2.
    return std::max(count, 1);
}

}  // namespace

bool hasBoundedChanges(icalcomponent* vtimezone) {
    // Offsets are in seconds, so this is 86400.
    constexpr int maximumOffset = 24 * 3600;
    for (icalcomponent* observance : componentsOf(vtimezone, ICAL_ANY_COMPONENT)) {
        for (icalproperty* property : propertiesOf(observance, ICAL_TZOFFSETFROM_PROPERTY)) {
            if (std::abs(icalproperty_get_tzoffsetfrom(property)) > maximumOffset) return false;
        }
        for (icalproperty* property : propertiesOf(observance, ICAL_TZOFFSETTO_PROPERTY)) {
            if (std::abs(icalproperty_get_tzoffsetto(property)) > maximumOffset) return false;
        }
        for (icalproperty* property : propertiesOf(observance, ICAL_RRULE_PROPERTY)) {
            const icalrecurrencetype rule = icalproperty_get_rrule(property);
            // Only yearly rules without hour, minute or second parts pass; the finer parts would
            // multiply the changes in a year.
            if (rule.freq != ICAL_YEARLY_RECURRENCE || hasRulePart(rule.by_hour) ||
                hasRulePart(rule.by_minute) || hasRulePart(rule.by_second)) {
                return false;
            }
            // An upper estimate of changes per year; BYMONTH=3,10 with BYDAY=-1SU gives 2 × 1 = 2.
            const int perYear = partCount(rule.by_month, ICAL_BY_MONTH_SIZE) *
                                partCount(rule.by_month_day, ICAL_BY_MONTHDAY_SIZE) *
                                partCount(rule.by_day, ICAL_BY_DAY_SIZE) *
                                partCount(rule.by_year_day, ICAL_BY_YEARDAY_SIZE) *
                                partCount(rule.by_week_no, ICAL_BY_WEEKNO_SIZE);
            if (perYear > 14) return false;
        }
    }
    return true;
}

namespace {

int sequenceOf(icalcomponent* item) {
    icalproperty* sequence = icalcomponent_get_first_property(item, ICAL_SEQUENCE_PROPERTY);
    return sequence != nullptr ? icalproperty_get_sequence(sequence) : 0;
}

std::optional<icaltimetype> stampOf(icalcomponent* item) {
    icalproperty* stamp = icalcomponent_get_first_property(item, ICAL_DTSTAMP_PROPERTY);
    if (stamp == nullptr) return std::nullopt;
    const icaltimetype value = icalproperty_get_dtstamp(stamp);
    // A DTSTAMP that parsed to the null time counts as missing.
    if (icaltime_is_null_time(value)) return std::nullopt;
    return value;
}

}  // namespace

bool supersedes(icalcomponent* later, icalcomponent* earlier) {
    const int laterSequence = sequenceOf(later);
    const int earlierSequence = sequenceOf(earlier);
    if (laterSequence != earlierSequence) return laterSequence > earlierSequence;
    const auto laterStamp = stampOf(later);
    const auto earlierStamp = stampOf(earlier);
    // With a stamp missing: a later copy that has a stamp wins, and so does a later copy when
    // neither has one; only an earlier copy with the sole stamp is kept.
    if (!laterStamp || !earlierStamp) return laterStamp.has_value() || !earlierStamp.has_value();
    // Equal stamps keep the later copy.
    return icaltime_compare(*laterStamp, *earlierStamp) >= 0;
}

icaltimetype icalUtcTime(Instant instant) {
    const LocalDateTime utc = utcFromInstant(instant);
    icaltimetype time = icaltime_null_time();
    time.year = utc.year;
    time.month = utc.month;
    time.day = utc.day;
    time.hour = utc.hour;
    time.minute = utc.minute;
    time.second = utc.second;
    // The UTC zone makes libical read the fields as a UTC time.
    time.zone = icaltimezone_get_utc_timezone();
    return time;
}

Instant instantInZone(const LocalDateTime& wall, icaltimezone* zone) {
    // instantFromWallClock asks for the offset at candidate UTC instants; each is made into a UTC
    // icaltimetype, and libical returns the zone's offset in seconds at that moment.
    return instantFromWallClock(wall, [zone](long long instant) -> long {
        icaltimetype time = icalUtcTime(Instant{std::chrono::seconds{instant}});
        return icaltimezone_get_utc_offset_of_utc_time(zone, &time, nullptr);
    });
}

icaltimezone* databaseZone(const char* tzid) {
    if (tzid == nullptr || *tzid == '\0') return nullptr;
    // The TZID form, which may carry libical's prefix, is tried first, then the plain location
    // name, then a Windows name mapped to a database name.
    if (icaltimezone* zone = icaltimezone_get_builtin_timezone_from_tzid(tzid)) return zone;
    if (icaltimezone* zone = icaltimezone_get_builtin_timezone(tzid)) return zone;
    if (const auto name = zoneForWindowsName(tzid)) {
        return icaltimezone_get_builtin_timezone(name->c_str());
    }
    return nullptr;
}

}  // namespace tollvane::calendar
