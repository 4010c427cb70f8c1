#include "store/ical/event_listing.h"

#include <libical/ical.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "store/ical/item_skim.h"
#include "store/ical/libical_support.h"
#include "util/calendar_time.h"

namespace tollvane::calendar {
namespace {

using std::chrono::seconds;

// A series yields at most this many occurrences up to the end of a range. Its occurrences
// come earliest first, so a listing that keeps fewer of the earliest never misses one.
constexpr int maximumOccurrencesPerRule = 200000;

// The occurrences one series, the single events of one item, and one run may examine (in
// the range or on the way to it). An item that needs more for a series or its single events
// is skipped as unreadable; a run that needs more fails.
constexpr long long maximumExaminedPerSeries = 250000;
constexpr long long maximumExaminedPerRun = 1000000;

// libical steps through every period of a rule, occurrence or not; a step of a day costs
// about an eighth of an occurrence.
constexpr long long dailyStepsPerOccurrence = 8;

// Where the wall-clock fields of a time are read: in the process's time zone (floating
// times, DATE values, unknown TZIDs), in UTC, or in a VTIMEZONE or system zone.
struct Zone {
    enum class Kind { local, utc, named };
    Kind kind = Kind::local;
    icaltimezone* tz = nullptr;
};

LocalDateTime fieldsOf(const icaltimetype& time) {
    if (time.is_date) return {time.year, time.month, time.day, 0, 0, 0};
    return {time.year, time.month, time.day, time.hour, time.minute, time.second};
}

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

Instant toInstant(const icaltimetype& wall, const Zone& zone) {
    switch (zone.kind) {
        case Zone::Kind::utc:
            return instantFromUtc(fieldsOf(wall));
        case Zone::Kind::named:
            return instantInZone(fieldsOf(wall), zone.tz);
        case Zone::Kind::local:
            break;
    }
    return instantFromLocal(fieldsOf(wall));
}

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

icaltimetype plusDays(icaltimetype wall, int days) {
    icaltime_adjust(&wall, days, 0, 0, 0);
    return wall;
}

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

    seconds upperBound() const { return seconds{days * 86400LL + exactSeconds}; }
};

bool isSubDaily(const icalrecurrencetype& rule) {
    return rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
           rule.freq == ICAL_HOURLY_RECURRENCE;
}

long long subDailyUnit(const icalrecurrencetype& rule) {
    return rule.freq == ICAL_HOURLY_RECURRENCE     ? 3600
           : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                   : 1;
}

bool contains(const short* parts, int size, int value) {
    for (int i = 0; i < size && parts[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
        if (parts[i] == value) return true;
    }
    return false;
}

// Whether a rule under a day limits the times of day it yields (BYHOUR, or BYMINUTE or
// BYSECOND finer than its step) or picks among them (BYSETPOS). libical 3.0.16 moves a
// start outside such limits into them, losing the rule's phase.
bool hasTimeOfDayLimits(const icalrecurrencetype& rule) {
    return hasRulePart(rule.by_hour) || hasRulePart(rule.by_set_pos) ||
           (rule.freq != ICAL_HOURLY_RECURRENCE && hasRulePart(rule.by_minute)) ||
           (rule.freq == ICAL_SECONDLY_RECURRENCE && hasRulePart(rule.by_second));
}

// Whether a wall-clock time lies within those limits (never, with BYSETPOS).
bool withinTimeOfDayLimits(const icalrecurrencetype& rule, const LocalDateTime& time) {
    if (hasRulePart(rule.by_set_pos)) return false;
    if (hasRulePart(rule.by_hour) && !contains(rule.by_hour, ICAL_BY_HOUR_SIZE, time.hour)) {
        return false;
    }
    if (rule.freq != ICAL_HOURLY_RECURRENCE && hasRulePart(rule.by_minute) &&
        !contains(rule.by_minute, ICAL_BY_MINUTE_SIZE, time.minute)) {
        return false;
    }
    return rule.freq != ICAL_SECONDLY_RECURRENCE || !hasRulePart(rule.by_second) ||
           contains(rule.by_second, ICAL_BY_SECOND_SIZE, time.second);
}

// The fixed wall-clock step of a rule without BY parts, of which every period holds one
// occurrence (a week or less), else 0.
long long fixedStep(const icalrecurrencetype& rule) {
    if (hasRulePart(rule.by_second) || hasRulePart(rule.by_minute) || hasRulePart(rule.by_hour) ||
        hasRulePart(rule.by_day) || hasRulePart(rule.by_month_day) ||
        hasRulePart(rule.by_year_day) || hasRulePart(rule.by_week_no) ||
        hasRulePart(rule.by_month) || hasRulePart(rule.by_set_pos)) {
        return 0;
    }
    const long long unit = isSubDaily(rule)                      ? subDailyUnit(rule)
                           : rule.freq == ICAL_DAILY_RECURRENCE  ? 86400
                           : rule.freq == ICAL_WEEKLY_RECURRENCE ? 7 * 86400
                                                                 : 0;
    return unit * std::max<short>(1, rule.interval);
}

// How many occurrences' worth of work libical may spend stepping through periods of `rule`
// that hold no occurrence, from `from` to `to`: rules whose BY parts leave whole periods out
// (a day of the month for a daily rule; anything for a rule under a day) step through every
// period of the span. 0 for rules of which every period holds an occurrence.
long long emptyStepCost(const icalrecurrencetype& rule, Instant from, Instant to) {
    const bool dayParts = hasRulePart(rule.by_month) || hasRulePart(rule.by_month_day) ||
                          hasRulePart(rule.by_year_day) || hasRulePart(rule.by_week_no) ||
                          hasRulePart(rule.by_set_pos);
    long long unit = 0;
    if (rule.freq == ICAL_DAILY_RECURRENCE && dayParts) {
        unit = 86400;
    } else if (isSubDaily(rule) &&
               (dayParts || hasRulePart(rule.by_day) || hasRulePart(rule.by_hour) ||
                hasRulePart(rule.by_minute) || hasRulePart(rule.by_second))) {
        unit = subDailyUnit(rule);
    }
    if (unit == 0 || to <= from) return 0;
    const long long periods = (to - from).count() / (unit * std::max<short>(1, rule.interval)) + 1;
    return unit == 86400 ? periods / dailyStepsPerOccurrence : periods;
}

}  // namespace

// VTIMEZONE definitions by their text, each read into a zone once.
struct OccurrenceLister::Zones {
    std::map<std::string, IcalZone> byDefinition;  // none for a definition that is unusable

    icaltimezone* fromDefinition(icalcomponent* vtimezone) {
        std::optional<std::string> definition = componentText(vtimezone);
        if (!definition) return nullptr;
        const auto known = byDefinition.find(*definition);
        if (known != byDefinition.end()) return known->second.get();
        IcalZone zone;
        if (hasBoundedChanges(vtimezone)) {
            zone.reset(icaltimezone_new());
            if (icaltimezone_set_component(zone.get(), icalcomponent_new_clone(vtimezone)) == 0) {
                zone.reset();
            }
        }
        return byDefinition.emplace(std::move(*definition), std::move(zone)).first->second.get();
    }
};

namespace {

icalcomponent* vtimezoneNamed(icalcomponent* root, const char* tzid) {
    if (icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT) return nullptr;
    for (icalcomponent* vtimezone : componentsOf(root, ICAL_VTIMEZONE_COMPONENT)) {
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
            return std::max(roughInstant(dtstart), roughInstant(value));
        }
    }
    if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
        const icaldurationtype value = icalproperty_get_duration(duration);
        return roughInstant(dtstart) + seconds{std::max(0, icaldurationtype_as_int(value))};
    }
    return roughInstant(dtstart) + seconds{dtstart.is_date ? 86400 : 0};
}

bool isCancelled(icalcomponent* event) {
    return icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED;
}

bool isRecurring(icalcomponent* event) {
    return icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr ||
           icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr;
}

bool changesThisAndFuture(icalproperty* recurrenceId) {
    icalparameter* range = icalproperty_get_first_parameter(recurrenceId, ICAL_RANGE_PARAMETER);
    return range != nullptr && icalparameter_get_range(range) == ICAL_RANGE_THISANDFUTURE;
}

// Thrown when an item costs more work than one item may.
struct ItemTooCostly {};

class Item {
  public:
    Item(icalcomponent* root, OccurrenceLister::Zones& knownZones, long long& runBudget,
         const SharedCalendar& calendar, Instant start, Instant end, OccurrenceSink& found)
        : root_(root),
          knownZones_(knownZones),
          runBudget_(runBudget),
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
    // An override of its series' occurrence at `replaces`.
    struct Override {
        icalcomponent* component;
        Instant replaces;
        bool thisAndFuture;
    };
    // A change to an occurrence and every later one (RANGE=THISANDFUTURE): they move by
    // `shift` wall-clock seconds in the series' zone and take the override's length and texts.
    struct FutureChange {
        Instant from;
        icalcomponent* component;
        bool cancelled = false;
        long long shift = 0;
        Length length;
        bool allDay = false;
    };

    void spend(long long work);
    Zone zoneOf(icalproperty* property, const icaltimetype& value, const Zone& fallback);
    Zone startZone(icalcomponent* event);
    Length lengthOf(icalcomponent* event, const icaltimetype& dtstart, const Zone& zone);
    Occurrence occurrenceAt(const icaltimetype& wall, const Zone& zone, const Length& length);
    bool overlaps(const Occurrence& occurrence) const;
    void emit(icalcomponent* event, const Occurrence& occurrence, bool allDay, bool recurring);

    void listSingle(icalcomponent* event, bool recurring);
    std::vector<FutureChange> futureChanges(const std::vector<Override>& overrides,
                                            const Zone& zone, bool allDay, const Length& length);
    void listSeries(icalcomponent* master, const std::vector<Override>& overrides);
    // Occurrences of one RRULE that may start in [from, to), handed to `take` in order.
    template <typename Take>
    void expandRule(icalrecurrencetype rule, const icaltimetype& dtstart, const Zone& zone,
                    Instant from, Instant to, Take take);
    // The occurrences of a rule whose every period holds one, `step` wall-clock seconds
    // apart, from about `from` until `beyond` says stop.
    template <typename Beyond, typename Take>
    void expandFixedStep(const icalrecurrencetype& rule, const icaltimetype& dtstart,
                         long long step, Instant from, Beyond beyond, Take take);
    // The occurrences of a rule under a day without COUNT, with BY parts, from about `from`.
    template <typename Beyond, typename Take>
    void expandSubDaily(const icalrecurrencetype& rule, const icaltimetype& dtstart, Instant from,
                        Beyond beyond, Take take);

    icalcomponent* root_;
    OccurrenceLister::Zones& knownZones_;
    long long& runBudget_;
    long long budget_ = maximumExaminedPerSeries;  // of the series being listed, else the item's
    const SharedCalendar& calendar_;
    Instant start_;
    Instant end_;
    OccurrenceSink& found_;
    std::map<std::string, Zone> zones_;
};

void Item::spend(long long work) {
    budget_ -= work;
    if (budget_ < 0) throw ItemTooCostly{};
    runBudget_ -= work;
    if (runBudget_ < 0) throw TooManyOccurrences();
}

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
    if (tz == nullptr) tz = databaseZone(tzid);
    // An unknown zone reads as wall-clock time here rather than as UTC.
    const Zone zone = tz != nullptr ? Zone{Zone::Kind::named, tz} : Zone{};
    zones_.emplace(tzid, zone);
    return zone;
}

Zone Item::startZone(icalcomponent* event) {
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (dtstart == nullptr) return {};
    return zoneOf(dtstart, icalproperty_get_dtstart(dtstart), Zone{});
}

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
    const Instant end = length.days == 0 ? start : toInstant(plusDays(wall, length.days), zone);
    return {start, end + seconds{length.exactSeconds}};
}

bool Item::overlaps(const Occurrence& occurrence) const {
    if (occurrence.start == occurrence.end) {
        return occurrence.start >= start_ && occurrence.start < end_;
    }
    return occurrence.start < end_ && occurrence.end > start_;
}

void Item::emit(icalcomponent* event, const Occurrence& occurrence, bool allDay, bool recurring) {
    if (occurrence.start > found_.bound()) return;
    Event listed;
    listed.calendar = calendar_;
    if (const char* summary = icalcomponent_get_summary(event)) listed.title = summary;
    if (const char* location = icalcomponent_get_location(event)) listed.location = location;
    listed.startDate = occurrence.start;
    listed.endDate = occurrence.end;
    listed.isAllDay = allDay;
    listed.hasRecurrenceRules = recurring;
    found_.add(std::move(listed));
}

void Item::listSingle(icalcomponent* event, bool recurring) {
    spend(1);
    icalproperty* dtstartProperty = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (dtstartProperty == nullptr) return;
    const icaltimetype dtstart = icalproperty_get_dtstart(dtstartProperty);
    if (icaltime_is_null_time(dtstart)) return;

    // Most events of a store are far from the range: tell without reading any zone.
    const Instant rough = roughInstant(dtstart);
    if (rough - zoneSlack >= end_) return;
    if (roughEnd(event, dtstart) + zoneSlack < start_) return;
    const Zone zone = zoneOf(dtstartProperty, dtstart, Zone{});
    const Length length = lengthOf(event, dtstart, zone);

    const Occurrence occurrence = occurrenceAt(dtstart, zone, length);
    if (overlaps(occurrence)) emit(event, occurrence, dtstart.is_date != 0, recurring);
}

std::vector<Item::FutureChange> Item::futureChanges(const std::vector<Override>& overrides,
                                                    const Zone& zone, bool allDay,
                                                    const Length& length) {
    std::vector<FutureChange> changes;
    for (const Override& override : overrides) {
        if (!override.thisAndFuture) continue;
        FutureChange change{override.replaces,
                            override.component,
                            isCancelled(override.component),
                            0,
                            length,
                            allDay};
        icalproperty* dtstartProperty =
            icalcomponent_get_first_property(override.component, ICAL_DTSTART_PROPERTY);
        const icaltimetype dtstart = dtstartProperty != nullptr
                                         ? icalproperty_get_dtstart(dtstartProperty)
                                         : icaltime_null_time();
        if (!icaltime_is_null_time(dtstart)) {
            const Zone overrideZone = zoneOf(dtstartProperty, dtstart, zone);
            const Instant movedTo = toInstant(dtstart, overrideZone);
            change.shift = (roughInstant(toWall(movedTo, zone, allDay)) -
                            roughInstant(toWall(override.replaces, zone, allDay)))
                               .count();
            change.length = lengthOf(override.component, dtstart, overrideZone);
            change.allDay = dtstart.is_date != 0;
        }
        changes.push_back(change);
    }
    std::sort(changes.begin(), changes.end(),
              [](const FutureChange& a, const FutureChange& b) { return a.from < b.from; });
    return changes;
}

template <typename Take>
void Item::expandRule(icalrecurrencetype rule, const icaltimetype& dtstart, const Zone& zone,
                      Instant from, Instant to, Take take) {
    // The iterator works on wall-clock times; UNTIL is usually UTC, so bring it to the
    // series' wall clock first.
    if (!icaltime_is_null_time(rule.until)) {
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
    // libical looks for the next occurrence as far as UNTIL, however many empty periods lie
    // on the way: it need look no further than the end of the window.
    const icaltimetype last = toWall(to + zoneSlack, zone, dtstart.is_date != 0);
    if (icaltime_is_null_time(rule.until) || icaltime_compare(rule.until, last) > 0) {
        rule.until = last;
    }
    // Whether to stop before `next`, the wall-clock start of an occurrence: it lies past the
    // window, or past the sink's bound. The bound only falls: no later start of the rule can
    // be taken, even moved by the earliest shift (by which `to` lies past the end of the
    // range). Later wall-clock times name earlier instants by at most a zone's largest jump
    // of offset.
    const auto beyond = [&](const icaltimetype& next) {
        if (roughInstant(next) - zoneSlack >= to) return true;
        if (found_.bound() == Instant::max()) return false;
        const seconds jump = zone.kind == Zone::Kind::utc ? seconds{0} : zoneSlack;
        return toInstant(next, zone) - jump - (to - end_) > found_.bound();
    };

    const long long step = fixedStep(rule);
    if (step > 0 && (!dtstart.is_date || step % 86400 == 0)) {
        expandFixedStep(rule, dtstart, step, from, beyond, take);
        return;
    }
    if (isSubDaily(rule) && rule.count == 0 && !dtstart.is_date) {
        expandSubDaily(rule, dtstart, from, beyond, take);
        return;
    }

    // Skip the occurrences that end before the window, where the rule allows it (a rule
    // with COUNT has to be counted from its start).
    const bool jumps = rule.count == 0 && roughInstant(dtstart) < from;
    spend(emptyStepCost(rule, jumps ? from : roughInstant(dtstart), to));
    IcalRecurrenceIterator iterator(icalrecur_iterator_new(rule, dtstart));
    if (!iterator) return;
    if (jumps) {
        const icaltimetype jump = toWall(from, zone, dtstart.is_date != 0);
        if (icaltime_compare(jump, rule.until) > 0) return;
        if (!icalrecur_iterator_set_start(iterator.get(), jump)) {
            iterator.reset(icalrecur_iterator_new(rule, dtstart));
            if (!iterator) return;
        }
    }
    for (int n = 0; n < maximumOccurrencesPerRule; ++n) {
        const icaltimetype next = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(next) || beyond(next)) return;
        take(next);
    }
}

template <typename Beyond, typename Take>
void Item::expandFixedStep(const icalrecurrencetype& rule, const icaltimetype& dtstart,
                           long long step, Instant from, Beyond beyond, Take take) {
    // Every period holds one occurrence, so the series stands where arithmetic puts it,
    // counted or not, and in years libical's iterator does not reach.
    const Instant first = roughInstant(dtstart);
    const Instant until = roughInstant(rule.until);
    long long n = first < from ? (from - first).count() / step : 0;
    for (int taken = 0; taken < maximumOccurrencesPerRule; ++taken, ++n) {
        if (rule.count > 0 && n >= rule.count) return;
        const Instant start = first + seconds{n * step};
        if (start > until) return;
        const icaltimetype next = wallTime(utcFromInstant(start), dtstart.is_date != 0);
        if (beyond(next)) return;
        take(next);
    }
}

template <typename Beyond, typename Take>
void Item::expandSubDaily(const icalrecurrencetype& rule, const icaltimetype& dtstart, Instant from,
                          Beyond beyond, Take take) {
    const long long period = subDailyUnit(rule) * std::max<short>(1, rule.interval);
    const Instant first = roughInstant(dtstart);
    const Instant until = roughInstant(rule.until);
    int taken = 0;
    // The occurrences from `restart` (a period start) up to `last`, those before `keepFrom`
    // dropped; false once `beyond` says stop.
    const auto steps = [&](Instant restart, Instant last, Instant keepFrom) {
        icalrecurrencetype part = rule;
        part.until = wallTime(utcFromInstant(last), false);
        IcalRecurrenceIterator iterator(
            icalrecur_iterator_new(part, wallTime(utcFromInstant(restart), false)));
        if (!iterator) return false;
        for (;;) {
            const icaltimetype next = icalrecur_iterator_next(iterator.get());
            if (icaltime_is_null_time(next)) return true;
            if (roughInstant(next) < keepFrom) continue;
            if (beyond(next) || ++taken > maximumOccurrencesPerRule) return false;
            take(next);
        }
    };
    // The last period to start before `at`, so that none from `at` on is missed.
    const auto periodBefore = [&](Instant at) {
        return at > first ? first + seconds{(at - first - seconds{1}).count() / period * period}
                          : first;
    };

    if (hasTimeOfDayLimits(rule)) {
        // libical moves a start outside such limits into them, out of phase: restart at a
        // period start within them, else at DTSTART, and pay for every period on the way.
        const Instant start = std::max(first, from);
        Instant restart = first;
        const long long search = std::min(2 * 86400 / period + 1, 200000LL);
        for (Instant candidate = periodBefore(start); candidate > first;
             candidate -= seconds{period}) {
            if (withinTimeOfDayLimits(rule, utcFromInstant(candidate))) {
                restart = candidate;
                break;
            }
            if ((periodBefore(start) - candidate).count() / period >= search) break;
        }
        spend(emptyStepCost(rule, restart, until));
        steps(restart, until, start);
        return;
    }

    // libical steps through every period of such a rule, occurrence or not, and may step
    // through a whole window before it yields one. So the window is gone through a stretch
    // of periods at a time, each charged before it is stepped through, from a start moved by
    // whole periods so that the rule keeps its phase (libical's own skip loses it).
    constexpr long long periodsPerStretch = 8192;
    for (Instant stretch = std::max(first, from); stretch <= until;) {
        const Instant stretchEnd =
            std::min(until, stretch + seconds{periodsPerStretch * period - 1});
        spend(emptyStepCost(rule, stretch, stretchEnd));
        if (!steps(periodBefore(stretch), stretchEnd, stretch)) return;
        stretch = stretchEnd + seconds{1};
    }
}

void Item::listSeries(icalcomponent* master, const std::vector<Override>& overrides) {
    icalproperty* dtstartProperty = icalcomponent_get_first_property(master, ICAL_DTSTART_PROPERTY);
    if (dtstartProperty == nullptr) return;
    icaltimetype dtstart = icalproperty_get_dtstart(dtstartProperty);
    if (icaltime_is_null_time(dtstart)) return;
    // Each series has a budget of its own; the item's single events share the item's.
    const long long itemBudget = budget_;
    budget_ = maximumExaminedPerSeries;
    struct Restore {
        long long& budget;
        long long saved;
        ~Restore() { budget = saved; }
    } restore{budget_, itemBudget};
    const bool allDay = dtstart.is_date != 0;
    const Zone zone = zoneOf(dtstartProperty, dtstart, Zone{});
    const Length length = lengthOf(master, dtstart, zone);
    dtstart = wallTime(fieldsOf(dtstart), allDay);

    // Excluded starts: instants, and whole local days for DATE values.
    std::set<long long> excluded;
    std::set<long long> excludedDays;
    for (icalproperty* exdate : propertiesOf(master, ICAL_EXDATE_PROPERTY)) {
        const icaltimetype value = icalproperty_get_exdate(exdate);
        if (icaltime_is_null_time(value)) continue;
        if (value.is_date && !allDay) {
            excludedDays.insert(roughInstant(value).time_since_epoch().count() / 86400);
        } else {
            excluded.insert(
                toInstant(value, zoneOf(exdate, value, zone)).time_since_epoch().count());
        }
    }
    std::set<long long> replaced;
    for (const Override& override : overrides) {
        if (!override.thisAndFuture) replaced.insert(override.replaces.time_since_epoch().count());
    }
    const std::vector<FutureChange> changes = futureChanges(overrides, zone, allDay, length);

    // The window of original starts that may end up in the range, moved or not.
    seconds longest = length.upperBound();
    long long earliestShift = 0, latestShift = 0;
    for (const FutureChange& change : changes) {
        longest = std::max(longest, change.length.upperBound());
        earliestShift = std::min(earliestShift, change.shift);
        latestShift = std::max(latestShift, change.shift);
    }
    const Instant from = start_ - longest - zoneSlack - seconds{latestShift};
    const Instant to = end_ - seconds{earliestShift};

    std::set<long long> seen;
    auto take = [&](const icaltimetype& wall, const Occurrence& occurrence) {
        spend(1);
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
        const auto after = std::upper_bound(
            changes.begin(), changes.end(), occurrence.start,
            [](Instant start, const FutureChange& change) { return start < change.from; });
        if (after == changes.begin()) {
            if (overlaps(occurrence)) emit(master, occurrence, allDay, true);
            return;
        }
        const FutureChange& change = *std::prev(after);
        if (change.cancelled) return;
        icaltimetype moved = toWall(occurrence.start, zone, allDay);
        icaltime_adjust(&moved, static_cast<int>(change.shift / 86400), 0, 0,
                        static_cast<int>(change.shift % 86400));
        const Occurrence shifted = occurrenceAt(moved, zone, change.length);
        if (overlaps(shifted)) emit(change.component, shifted, change.allDay, true);
    };

    // DTSTART is always the first occurrence.
    take(dtstart, occurrenceAt(dtstart, zone, length));
    for (icalproperty* rrule : propertiesOf(master, ICAL_RRULE_PROPERTY)) {
        expandRule(icalproperty_get_rrule(rrule), dtstart, zone, from, to,
                   [&](const icaltimetype& wall) { take(wall, occurrenceAt(wall, zone, length)); });
    }
    for (icalproperty* rdate : propertiesOf(master, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype value = icalproperty_get_rdate(rdate);
        if (!icalperiodtype_is_null_period(value.period)) {
            const icalperiodtype& period = value.period;
            const Zone periodZone = zoneOf(rdate, period.start, zone);
            const Instant start = toInstant(period.start, periodZone);
            Instant end = start;
            if (!icaltime_is_null_time(period.end)) {
                end = toInstant(period.end, zoneOf(rdate, period.end, zone));
            } else {
                end = start + seconds{icaldurationtype_as_int(period.duration)};
            }
            take(period.start, {start, std::max(start, end)});
        } else if (!icaltime_is_null_time(value.time)) {
            const icaltimetype wall = wallTime(fieldsOf(value.time), allDay);
            const Zone rdateZone = allDay ? Zone{} : zoneOf(rdate, value.time, zone);
            take(wall, occurrenceAt(wall, rdateZone, length));
        }
    }
}

void Item::list() {
    const std::vector<icalcomponent*> events = icalcomponent_isa(root_) == ICAL_VEVENT_COMPONENT
                                                   ? std::vector<icalcomponent*>{root_}
                                                   : componentsOf(root_, ICAL_VEVENT_COMPONENT);

    // Of several copies of one event or override, the one that supersedes the others is the
    // event. Events without a UID are never copies of each other.
    std::set<icalcomponent*> superseded;
    auto choose = [&](auto& latest, const auto& key, icalcomponent* event) {
        const auto [known, added] = latest.emplace(key, event);
        if (added) return;
        const bool newer = supersedes(event, known->second);
        superseded.insert(newer ? known->second : event);
        if (newer) known->second = event;
    };
    std::map<std::string, icalcomponent*> series;
    for (icalcomponent* event : events) {
        const char* uid = icalcomponent_get_uid(event);
        if (uid == nullptr || *uid == '\0' ||
            icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr) {
            continue;
        }
        choose(series, std::string(uid), event);
    }

    // Overrides replace the occurrence of their series that starts at their RECURRENCE-ID,
    // read in the series' zone when it has none of its own.
    std::map<std::pair<std::string, long long>, icalcomponent*> overrideCopies;
    std::map<icalcomponent*, Override> overrides;
    for (icalcomponent* event : events) {
        icalproperty* recurrenceId =
            icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
        if (recurrenceId == nullptr) continue;
        const icaltimetype value = icalproperty_get_recurrenceid(recurrenceId);
        if (icaltime_is_null_time(value)) continue;
        const char* uid = icalcomponent_get_uid(event);
        const std::string seriesUid = uid != nullptr ? uid : "";
        const auto master = series.find(seriesUid);
        const Zone seriesZone = master != series.end() ? startZone(master->second) : Zone{};
        const Instant replaces = toInstant(value, zoneOf(recurrenceId, value, seriesZone));
        overrides.emplace(event, Override{event, replaces, changesThisAndFuture(recurrenceId)});
        if (!seriesUid.empty()) {
            choose(overrideCopies, std::pair(seriesUid, replaces.time_since_epoch().count()),
                   event);
        }
    }
    std::map<std::string, std::vector<Override>> overridesOfSeries;
    for (icalcomponent* event : events) {
        const auto override = overrides.find(event);
        const char* uid = icalcomponent_get_uid(event);
        if (override != overrides.end() && superseded.count(event) == 0 && uid != nullptr) {
            overridesOfSeries[uid].push_back(override->second);
        }
    }

    // Cancelled events are not listed, whole series or single occurrences.
    for (icalcomponent* event : events) {
        if (superseded.count(event) != 0) continue;
        const char* uid = icalcomponent_get_uid(event);
        const auto master = series.find(uid != nullptr ? uid : "");
        const bool isOverride =
            icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        if (isOverride) {
            const auto override = overrides.find(event);
            const bool movesSeries = override != overrides.end() &&
                                     override->second.thisAndFuture && master != series.end() &&
                                     isRecurring(master->second);
            const bool seriesCancelled = master != series.end() && isCancelled(master->second);
            if (!movesSeries && !seriesCancelled && !isCancelled(event)) listSingle(event, true);
            continue;
        }
        if (isCancelled(event)) continue;
        if (!isRecurring(event)) {
            listSingle(event, false);
            continue;
        }
        const auto ofSeries = overridesOfSeries.find(uid != nullptr ? uid : "");
        listSeries(event, ofSeries != overridesOfSeries.end() ? ofSeries->second
                                                              : std::vector<Override>{});
    }
}

}  // namespace

OccurrenceLister::OccurrenceLister(Instant start, Instant end)
    : start_(start),
      end_(end),
      runBudget_(maximumExaminedPerRun),
      zones_(std::make_unique<Zones>()) {}

OccurrenceLister::~OccurrenceLister() = default;

bool OccurrenceLister::append(const std::string& text, const SharedCalendar& calendar,
                              std::vector<Event>& found) {
    const IcalComponent root = parseComponent(text);
    return root && append(root.get(), calendar, found);
}

bool OccurrenceLister::append(icalcomponent* root, const SharedCalendar& calendar,
                              std::vector<Event>& found) {
    struct Appender final : OccurrenceSink {
        explicit Appender(std::vector<Event>& into) : events(into) {}
        void add(Event event) override { events.push_back(std::move(event)); }
        std::vector<Event>& events;
    } appender(found);
    const std::size_t before = found.size();
    if (list(root, calendar, appender)) return true;
    found.resize(before);
    return false;
}

bool OccurrenceLister::append(const std::string& text, const SharedCalendar& calendar,
                              OccurrenceSink& found) {
    // An item that proves too costly adds nothing: its occurrences wait here until it is
    // done. Only its own earliest ones can be among the earliest of all, and they bound its
    // expansion as those already found do.
    struct Pending final : OccurrenceSink {
        explicit Pending(OccurrenceSink& into) : target(into), own(maximumListedEvents) {}
        Instant bound() const override { return std::min(target.bound(), own.bound()); }
        void add(Event event) override { own.add(std::move(event)); }
        OccurrenceSink& target;
        EarliestEvents own;
    };
    const IcalComponent root = parseComponent(text);
    if (!root) return false;
    Pending pending(found);
    if (!list(root.get(), calendar, pending)) return false;
    for (Event& event : std::move(pending.own).take())
        found.add(std::move(event));
    return true;
}

bool OccurrenceLister::list(icalcomponent* root, const SharedCalendar& calendar,
                            OccurrenceSink& found) {
    const icalcomponent_kind kind = icalcomponent_isa(root);
    if (kind != ICAL_VCALENDAR_COMPONENT && kind != ICAL_VEVENT_COMPONENT) return false;
    try {
        Item(root, *zones_, runBudget_, calendar, start_, end_, found).list();
    } catch (const ItemTooCostly&) {
        return false;
    }
    return true;
}

}  // namespace tollvane::calendar
