/*
 * Expands iCalendar text into the Event occurrences that overlap [start, end). OccurrenceLister
 * keeps one Zones cache across its append calls. Each append parses the text and runs an Item,
 * which first gathers RECURRENCE-ID overrides by UID and then lists plain events, overrides and
 * series. A series combines DTSTART, libical's RRULE iterators and RDATEs, minus EXDATEs,
 * overridden starts and duplicate starts. Times become instants through a Zone (local, UTC or a
 * named icaltimezone). A rough reading of wall fields as UTC, widened by zoneSlack, prunes distant
 * items before any zone is resolved.
 */
#include "event_listing.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "item_skim.h"
#include "libical_support.h"
#include "util/calendar_time.h"

namespace tollvane::calendar {
namespace {

using std::chrono::seconds;

// A series yields at most this many occurrences up to the end of a range.
constexpr int maximumOccurrencesPerRule = 200000;

// Where the wall-clock fields of a time are read: in the process's time zone (floating
// times, DATE values, unknown TZIDs), in UTC, or in a VTIMEZONE or system zone.
struct Zone {
    // tz is set only for Kind::named.
    enum class Kind { local, utc, named };
    Kind kind = Kind::local;
    icaltimezone* tz = nullptr;
};

// A DATE value reads as midnight of that day.
LocalDateTime fieldsOf(const icaltimetype& time) {
    if (time.is_date) return {time.year, time.month, time.day, 0, 0, 0};
    return {time.year, time.month, time.day, time.hour, time.minute, time.second};
}

// The result carries no zone, so later libical calls treat it as floating. A date drops the hour,
// minute and second.
icaltimetype wallTime(const LocalDateTime& fields, bool isDate) {
    icaltimetype time = icaltime_null_time();
    time.year = fields.year;
    time.month = fields.month;
    time.day = fields.day;
    if (!isDate) {
        time.hour = fields.hour;
        time.minute = fields.minute;
        time.second = fields.second;
    }
    time.is_date = isDate ? 1 : 0;
    return time;
}

// A named zone is converted to UTC by libical, with is_date cleared so that a date converts as its
// midnight. A local zone goes through the process's zone.
Instant toInstant(const icaltimetype& wall, const Zone& zone) {
    switch (zone.kind) {
        case Zone::Kind::utc:
            return instantFromUtc(fieldsOf(wall));
        case Zone::Kind::named: {
            icaltimetype time = wallTime(fieldsOf(wall), false);
            icaltimezone_convert_time(&time, zone.tz, icaltimezone_get_utc_timezone());
            return instantFromUtc(fieldsOf(time));
        }
        case Zone::Kind::local:
            break;
    }
    return instantFromLocal(fieldsOf(wall));
}

// This is the inverse of toInstant; for isDate the clock fields of the converted time are dropped.
icaltimetype toWall(Instant instant, const Zone& zone, bool isDate) {
    switch (zone.kind) {
        case Zone::Kind::utc:
            return wallTime(utcFromInstant(instant), isDate);
        case Zone::Kind::named: {
            icaltimetype time = wallTime(utcFromInstant(instant), false);
            icaltimezone_convert_time(&time, icaltimezone_get_utc_timezone(), zone.tz);
            return wallTime(fieldsOf(time), isDate);
        }
        case Zone::Kind::local:
            break;
    }
    return wallTime(localFromInstant(instant), isDate);
}

// A wall-clock time read as if it were UTC: within zoneSlack of the instant it names.
Instant roughInstant(const icaltimetype& wall) {
    return instantFromUtc(fieldsOf(wall));
}

// icaltime_adjust normalizes overflow; for example, January 31 plus one day gives February 1.
icaltimetype plusDays(icaltimetype wall, int days) {
    icaltime_adjust(&wall, days, 0, 0, 0);
    return wall;
}

// Both dates are read as UTC midnights, so an offset change between them cannot shift the count.
// For example, 2024-03-09 to 2024-03-11 gives 2.
long long daysBetween(const icaltimetype& from, const icaltimetype& to) {
    return (instantFromUtc({to.year, to.month, to.day, 0, 0, 0}) -
            instantFromUtc({from.year, from.month, from.day, 0, 0, 0}))
               .count() /
           86400;
}

// The length of each occurrence: nominal days (wall-clock, so a day across a change of
// offset is still a day) and then exact seconds.
struct Length {
    int days = 0;
    long long exactSeconds = 0;

    // Each nominal day counts as 86400 s here; the caller adds zoneSlack on top when it uses this
    // as a bound.
    seconds upperBound() const { return seconds{days * 86400LL + exactSeconds}; }
};

bool isSubDaily(const icalrecurrencetype& rule) {
    return rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
           rule.freq == ICAL_HOURLY_RECURRENCE;
}

// The fixed wall-clock step of a rule under a day long without BY parts, else 0.
long long stepSeconds(const icalrecurrencetype& rule) {
    // libical ends each BY array with ICAL_RECURRENCE_ARRAY_MAX, so that value in the first slot
    // means the part is absent.
    const auto empty = [](const short* parts) { return parts[0] == ICAL_RECURRENCE_ARRAY_MAX; };
    if (!isSubDaily(rule) || !empty(rule.by_second) || !empty(rule.by_minute) ||
        !empty(rule.by_hour) || !empty(rule.by_day) || !empty(rule.by_month_day) ||
        !empty(rule.by_year_day) || !empty(rule.by_week_no) || !empty(rule.by_month) ||
        !empty(rule.by_set_pos)) {
        return 0;
    }
    // For example, FREQ=MINUTELY;INTERVAL=15 gives 900; an interval of 0 counts as 1.
    const long long unit = rule.freq == ICAL_HOURLY_RECURRENCE     ? 3600
                           : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                                   : 1;
    return unit * std::max<short>(1, rule.interval);
}

}  // namespace

// VTIMEZONE definitions by their text, each read into a zone once.
struct OccurrenceLister::Zones {
    // Keying by the serialized definition lets identical VTIMEZONEs from different items share one
    // zone. A failed definition is stored as null so it is not parsed again.
    std::map<std::string, IcalZone> byDefinition;  // none for a definition that is unusable

    icaltimezone* fromDefinition(icalcomponent* vtimezone) {
        std::optional<std::string> definition = componentText(vtimezone);
        if (!definition) return nullptr;
        const auto known = byDefinition.find(*definition);
        if (known != byDefinition.end()) return known->second.get();
        IcalZone zone(icaltimezone_new());
        // The zone takes a clone, because the item's tree is freed when append returns; a result
        // of 0 is a failure.
        if (icaltimezone_set_component(zone.get(), icalcomponent_new_clone(vtimezone)) == 0) {
            zone.reset();
        }
        return byDefinition.emplace(std::move(*definition), std::move(zone)).first->second.get();
    }
};

namespace {

// Only a VCALENDAR root holds VTIMEZONEs, so a bare VEVENT gives null; the first VTIMEZONE with a
// matching TZID wins.
icalcomponent* vtimezoneNamed(icalcomponent* root, const char* tzid) {
    if (icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT) return nullptr;
    for (icalcomponent* vtimezone =
             icalcomponent_get_first_component(root, ICAL_VTIMEZONE_COMPONENT);
         vtimezone != nullptr;
         vtimezone = icalcomponent_get_next_component(root, ICAL_VTIMEZONE_COMPONENT)) {
        icalproperty* id = icalcomponent_get_first_property(vtimezone, ICAL_TZID_PROPERTY);
        const char* name = id != nullptr ? icalproperty_get_tzid(id) : nullptr;
        if (name != nullptr && std::strcmp(name, tzid) == 0) return vtimezone;
    }
    return nullptr;
}

// When an event ends, give or take zoneSlack, read without any time zone.
Instant roughEnd(icalcomponent* event, const icaltimetype& dtstart) {
    if (icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        const icaltimetype value = icalproperty_get_dtend(dtend);
        if (!icaltime_is_null_time(value)) {
            // A DTEND before DTSTART is treated as ending at the start. A negative DURATION adds
            // nothing, and with neither property a date lasts one day.
            return std::max(roughInstant(dtstart), roughInstant(value));
        }
    }
    if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        const icaldurationtype value = icalproperty_get_duration(duration);
        return roughInstant(dtstart) + seconds{std::max(0, icaldurationtype_as_int(value))};
    }
    return roughInstant(dtstart) + seconds{dtstart.is_date ? 86400 : 0};
}

// Lists one parsed item into found_, sharing the lister's zone cache. zones_ caches TZID lookups
// for this item only, since a TZID may name one of this item's own VTIMEZONEs.
class Item {
  public:
    Item(icalcomponent* root, OccurrenceLister::Zones& knownZones, const Calendar& calendar,
         Instant start, Instant end, std::vector<Event>& found)
        : root_(root),
          knownZones_(knownZones),
          calendar_(calendar),
          start_(start),
          end_(end),
          found_(found) {}

    void list();

  private:
    struct Occurrence {
        Instant start;
        Instant end;
    };

    Zone zoneOf(icalproperty* property, const icaltimetype& value, const Zone& fallback);
    Length lengthOf(icalcomponent* event, const icaltimetype& dtstart, const Zone& zone);
    Occurrence occurrenceAt(const icaltimetype& wall, const Zone& zone, const Length& length);
    bool overlaps(const Occurrence& occurrence) const;
    void emit(icalcomponent* event, const Occurrence& occurrence, bool allDay, bool recurring);

    void listSingle(icalcomponent* event, bool recurring);
    void listSeries(icalcomponent* master, const std::set<long long>& replaced);
    // Occurrences of one RRULE, handed to `take` in order until the range's end.
    template <typename Take>
    void expandRule(icalrecurrencetype rule, const icaltimetype& dtstart, const Zone& zone,
                    const Length& length, Take take);

    icalcomponent* root_;
    OccurrenceLister::Zones& knownZones_;
    const Calendar& calendar_;
    Instant start_;
    Instant end_;
    std::vector<Event>& found_;
    std::map<std::string, Zone> zones_;
};

// Resolution order: a date is local; a UTC time is utc; a missing TZID takes the fallback. Next
// come the cache, this item's VTIMEZONE, then libical's builtin zone by TZID and by location.
// Misses are cached too.
Zone Item::zoneOf(icalproperty* property, const icaltimetype& value, const Zone& fallback) {
    if (value.is_date) return {};
    if (icaltime_is_utc(value)) return {Zone::Kind::utc, nullptr};
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    const char* tzid = parameter != nullptr ? icalparameter_get_tzid(parameter) : nullptr;
    if (tzid == nullptr) return fallback;

    const auto known = zones_.find(tzid);
    if (known != zones_.end()) return known->second;
    icaltimezone* tz = nullptr;
    if (icalcomponent* vtimezone = vtimezoneNamed(root_, tzid)) {
        tz = knownZones_.fromDefinition(vtimezone);
    }
    if (tz == nullptr) tz = icaltimezone_get_builtin_timezone_from_tzid(tzid);
    if (tz == nullptr) tz = icaltimezone_get_builtin_timezone(tzid);
    // An unknown zone reads as wall-clock time here rather than as UTC.
    const Zone zone = tz != nullptr ? Zone{Zone::Kind::named, tz} : Zone{};
    zones_.emplace(tzid, zone);
    return zone;
}

// An all-day DTEND gives whole days, for example 20240301 to 20240304 gives {3, 0}. A timed DTEND
// gives exact seconds, each end read in its own zone and clamped to 0. DURATION gives nominal days
// (days plus seven per week) and seconds, and a negative one gives zero length. Without either, a
// date lasts one day and a time lasts nothing.
Length Item::lengthOf(icalcomponent* event, const icaltimetype& dtstart, const Zone& zone) {
    if (icalproperty* dtendProperty =
            icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        const icaltimetype dtend = icalproperty_get_dtend(dtendProperty);
        if (!icaltime_is_null_time(dtend)) {
            if (dtstart.is_date) {
                // DTEND is exclusive; an all-day event lasts at least its first day.
                return {static_cast<int>(std::max(1LL, daysBetween(dtstart, dtend))), 0};
            }
            const Zone endZone = zoneOf(dtendProperty, dtend, zone);
            const auto exact = (toInstant(dtend, endZone) - toInstant(dtstart, zone)).count();
            return {0, std::max(0LL, static_cast<long long>(exact))};
        }
    }
    if (icalproperty* durationProperty =
            icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        const icaldurationtype duration = icalproperty_get_duration(durationProperty);
        if (!duration.is_neg) {
            return {static_cast<int>(duration.days + 7 * duration.weeks),
                    duration.hours * 3600LL + duration.minutes * 60LL + duration.seconds};
        }
        return {};
    }
    return {dtstart.is_date ? 1 : 0, 0};
}

Item::Occurrence Item::occurrenceAt(const icaltimetype& wall, const Zone& zone,
                                    const Length& length) {
    const Instant start = toInstant(wall, zone);
    // The days are added on the wall clock before conversion, so a one-day event across an offset
    // change ends at the same clock time; exactSeconds are added after.
    const Instant end = length.days == 0 ? start : toInstant(plusDays(wall, length.days), zone);
    return {start, end + seconds{length.exactSeconds}};
}

bool Item::overlaps(const Occurrence& occurrence) const {
    // A zero-length occurrence counts when its start lies in [start_, end_). Others need a true
    // overlap, so one that ends exactly at start_ is left out.
    if (occurrence.start == occurrence.end) {
        return occurrence.start >= start_ && occurrence.start < end_;
    }
    return occurrence.start < end_ && occurrence.end > start_;
}

void Item::emit(icalcomponent* event, const Occurrence& occurrence, bool allDay, bool recurring) {
    Event listed;
    listed.calendar = calendar_;
    // Summary and location stay empty when the component lacks them.
    if (const char* summary = icalcomponent_get_summary(event)) listed.title = summary;
    if (const char* location = icalcomponent_get_location(event)) listed.location = location;
    listed.startDate = occurrence.start;
    listed.endDate = occurrence.end;
    listed.isAllDay = allDay;
    listed.hasRecurrenceRules = recurring;
    found_.push_back(std::move(listed));
}

void Item::listSingle(icalcomponent* event, bool recurring) {
    icalproperty* dtstartProperty = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (dtstartProperty == nullptr) return;
    const icaltimetype dtstart = icalproperty_get_dtstart(dtstartProperty);
    if (icaltime_is_null_time(dtstart)) return;

    // Most events of a store are far from the range: tell without reading any zone.
    const Instant rough = roughInstant(dtstart);
    // The two rough tests skip items whose widened span cannot reach the range, before zoneOf does
    // any lookup.
    if (rough - zoneSlack >= end_) return;
    if (roughEnd(event, dtstart) + zoneSlack < start_) return;
    const Zone zone = zoneOf(dtstartProperty, dtstart, Zone{});
    const Length length = lengthOf(event, dtstart, zone);

    const Occurrence occurrence = occurrenceAt(dtstart, zone, length);
    if (overlaps(occurrence)) emit(event, occurrence, dtstart.is_date != 0, recurring);
}

template <typename Take>
void Item::expandRule(icalrecurrencetype rule, const icaltimetype& dtstart, const Zone& zone,
                      const Length& length, Take take) {
    // The iterator works on wall-clock times; UNTIL is usually UTC, so bring it to the
    // series' wall clock first.
    if (!icaltime_is_null_time(rule.until)) {
        // An all-day series compares dates only. A UTC or DATE UNTIL on a timed series becomes an
        // instant, a date standing for 23:59:59 of that day in the series' zone, and is then read
        // on the series' wall clock. For example, UNTIL=20240310T000000Z in a zone five hours
        // behind UTC becomes 20240309T190000. A floating UNTIL keeps its fields.
        if (dtstart.is_date) {
            rule.until = wallTime(fieldsOf(rule.until), true);
        } else if (icaltime_is_utc(rule.until) || rule.until.is_date) {
            const Zone untilZone = rule.until.is_date ? zone : Zone{Zone::Kind::utc, nullptr};
            icaltimetype until = rule.until;
            if (until.is_date) {
                until = wallTime({until.year, until.month, until.day, 23, 59, 59}, false);
            }
            rule.until = toWall(toInstant(until, untilZone), zone, false);
        } else {
            rule.until = wallTime(fieldsOf(rule.until), false);
        }
    }
    // Skip the occurrences that end before the range, where the rule allows it (a rule
    // with COUNT has to be counted from its start). libical's skip loses the phase of
    // rules with a step under a day, so those that step evenly move their start instead.
    const Instant firstUseful = start_ - length.upperBound() - zoneSlack;
    const bool skipAhead = rule.count == 0 && roughInstant(dtstart) < firstUseful;
    icaltimetype seriesStart = dtstart;
    const long long step = stepSeconds(rule);
    if (skipAhead && step > 0) {
        // The start moves by whole steps so the phase is kept. For example, with an HOURLY rule of
        // interval 2 (7200 s) and firstUseful 867600 s after DTSTART, steps is 120 and the start
        // advances 864000 s, that is 10 days and 0 s.
        const long long steps = (firstUseful - roughInstant(dtstart)).count() / step;
        const long long advance = steps * step;
        icaltime_adjust(&seriesStart, static_cast<int>(advance / 86400), 0, 0,
                        static_cast<int>(advance % 86400));
    }
    IcalRecurrenceIterator iterator(icalrecur_iterator_new(rule, seriesStart));
    if (!iterator) return;

    // Rules of a day or longer jump with set_start. When the jump lies past UNTIL nothing remains;
    // when libical refuses it, iteration restarts from DTSTART without skipping.
    if (skipAhead && !isSubDaily(rule)) {
        const icaltimetype jump = toWall(firstUseful, zone, dtstart.is_date != 0);
        if (!icaltime_is_null_time(rule.until) && icaltime_compare(jump, rule.until) > 0) return;
        if (!icalrecur_iterator_set_start(iterator.get(), jump)) {
            iterator.reset(icalrecur_iterator_new(rule, dtstart));
            if (!iterator) return;
        }
    }
    // At most maximumOccurrencesPerRule are taken; iteration ends when libical runs out or a start
    // lies roughly past end_.
    for (int n = 0; n < maximumOccurrencesPerRule; ++n) {
        const icaltimetype next = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(next)) return;
        if (roughInstant(next) - zoneSlack >= end_) return;
        take(next);
    }
}

void Item::listSeries(icalcomponent* master, const std::set<long long>& replaced) {
    icalproperty* dtstartProperty = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY);
    if (dtstartProperty == nullptr) return;
    icaltimetype dtstart = icalproperty_get_dtstart(dtstartProperty);
    if (icaltime_is_null_time(dtstart)) return;
    const bool allDay = dtstart.is_date != 0;
    const Zone zone = zoneOf(dtstartProperty, dtstart, Zone{});
    const Length length = lengthOf(master, dtstart, zone);
    // Zone markers are stripped so the iterator works on the series' wall clock; zone still
    // converts each result.
    dtstart = wallTime(fieldsOf(dtstart), allDay);

    // Excluded starts: instants, and whole local days for DATE values.
    std::set<long long> excluded;
    std::set<long long> excludedDays;
    for (icalproperty* exdate = icalcomponent_get_first_property(master, ICAL_EXDATE_PROPERTY);
         exdate != nullptr;
         exdate = icalcomponent_get_next_property(master, ICAL_EXDATE_PROPERTY)) {
        const icaltimetype value = icalproperty_get_exdate(exdate);
        if (icaltime_is_null_time(value)) continue;
        // A DATE EXDATE on a timed series excludes the whole day, stored as a day number since the
        // epoch. Any other EXDATE excludes one instant read in its own zone, or in the series'
        // zone.
        if (value.is_date && !allDay) {
            excludedDays.insert(roughInstant(value).time_since_epoch().count() / 86400);
        } else {
            excluded.insert(
                toInstant(value, zoneOf(exdate, value, zone)).time_since_epoch().count());
        }
    }

    // seen drops a start produced twice, by DTSTART, several RRULEs or an RDATE. The first source
    // to produce it wins.
    std::set<long long> seen;
    auto take = [&](const icaltimetype& wall, const Occurrence& occurrence) {
        const long long key = occurrence.start.time_since_epoch().count();
        if (!seen.insert(key).second || excluded.count(key) != 0 || replaced.count(key) != 0) {
            return;
        }
        if (!excludedDays.empty() &&
            excludedDays.count(
                roughInstant(wallTime(fieldsOf(wall), true)).time_since_epoch().count() / 86400) !=
                0) {
            return;
        }
        if (overlaps(occurrence)) emit(master, occurrence, allDay, true);
    };

    // DTSTART is always the first occurrence.
    take(dtstart, occurrenceAt(dtstart, zone, length));
    for (icalproperty* rrule = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY);
         rrule != nullptr; rrule = icalcomponent_get_next_property(master, ICAL_RRULE_PROPERTY)) {
        expandRule(icalproperty_get_rrule(rrule), dtstart, zone, length,
                   [&](const icaltimetype& wall) { take(wall, occurrenceAt(wall, zone, length)); });
    }
    for (icalproperty* rdate = icalcomponent_get_first_property(master, ICAL_RDATE_PROPERTY);
         rdate != nullptr; rdate = icalcomponent_get_next_property(master, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype value = icalproperty_get_rdate(rdate);
        // A PERIOD RDATE brings its own end, or start plus duration, instead of the series'
        // length; the end never precedes the start.
        if (!icalperiodtype_is_null_period(value.period)) {
            const icalperiodtype& period = value.period;
            const Zone periodZone = zoneOf(rdate, period.start, zone);
            const Instant start = toInstant(period.start, periodZone);
            Instant end = start;
            if (!icaltime_is_null_time(period.end)) {
                end = std::max(start, toInstant(period.end, zoneOf(rdate, period.end, zone)));
            } else {
                end = start + seconds{icaldurationtype_as_int(period.duration)};
            }
            take(period.start, {start, std::max(start, end)});
        } else if (!icaltime_is_null_time(value.time)) {
            // A date-time RDATE uses the series' length; an all-day series reads it as a local
            // date.
            const icaltimetype wall = wallTime(fieldsOf(value.time), allDay);
            const Zone rdateZone = allDay ? Zone{} : zoneOf(rdate, value.time, zone);
            take(wall, occurrenceAt(wall, rdateZone, length));
        }
    }
}

void Item::list() {
    std::vector<icalcomponent*> events;
    if (icalcomponent_isa(root_) == ICAL_VEVENT_COMPONENT) {
        events.push_back(root_);
    } else {
        for (icalcomponent* event = icalcomponent_get_first_component(root_, ICAL_VEVENT_COMPONENT);
             event != nullptr;
             event = icalcomponent_get_next_component(root_, ICAL_VEVENT_COMPONENT)) {
            events.push_back(event);
        }
    }

    // Overrides replace the occurrence of their series that starts at their RECURRENCE-ID.
    std::map<std::string, std::set<long long>> replaced;
    for (icalcomponent* event : events) {
        icalproperty* recurrenceId =
            icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        if (recurrenceId == nullptr) continue;
        const icaltimetype value = icalproperty_get_recurrenceid(recurrenceId);
        if (icaltime_is_null_time(value)) continue;
        const char* uid = icalcomponent_get_uid(event);
        // The series' zone stands for a RECURRENCE-ID without one of its own.
        Zone seriesZone;
        for (icalcomponent* master : events) {
            const char* masterUid = icalcomponent_get_uid(master);
            if (master == event || masterUid == nullptr || uid == nullptr ||
                std::string_view(masterUid) != uid ||
                icalcomponent_get_first_property(master, ICAL_RECURRENCEID_PROPERTY) != nullptr) {
                continue;
            }
            if (icalproperty* dtstart =
                    icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY)) {
                seriesZone = zoneOf(dtstart, icalproperty_get_dtstart(dtstart), Zone{});
            }
        }
        replaced[uid != nullptr ? uid : ""].insert(
            toInstant(value, zoneOf(recurrenceId, value, seriesZone)).time_since_epoch().count());
    }

    // A shared empty set for series without overrides.
    static const std::set<long long> none;
    for (icalcomponent* event : events) {
        const bool isOverride =
            icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        if (isOverride) {
            // A cancelled override still removes its occurrence through replaced, but lists
            // nothing itself.
            if (icalcomponent_get_status(event) != ICAL_STATUS_CANCELLED) listSingle(event, true);
            continue;
        }
        const bool recurring =
            icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr ||
            icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr;
        if (!recurring) {
            listSingle(event, false);
            continue;
        }
        const char* uid = icalcomponent_get_uid(event);
        const auto overrides = replaced.find(uid != nullptr ? uid : "");
        listSeries(event, overrides != replaced.end() ? overrides->second : none);
    }
}

}  // namespace

OccurrenceLister::OccurrenceLister(Instant start, Instant end)
    : start_(start), end_(end), zones_(std::make_unique<Zones>()) {}

OccurrenceLister::~OccurrenceLister() = default;

// Returns false for text that does not parse or whose root is neither VCALENDAR nor VEVENT.
// Otherwise it returns true even when nothing overlaps, appending to found without clearing it.
bool OccurrenceLister::append(const std::string& text, const Calendar& calendar,
                              std::vector<Event>& found) {
    const IcalComponent root = parseComponent(text);
    if (!root) return false;
    const icalcomponent_kind kind = icalcomponent_isa(root.get());
    if (kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_VEVENT_COMPONENT) return false;
    Item(root.get(), *zones_, calendar, start_, end_, found).list();
    return true;
}

}  // namespace tollvane::calendar
