/*
 * Builds the iCalendar text of a new event or reminder with libical. Each call makes a VCALENDAR
 * with VERSION and PRODID and adds one VEVENT or VTODO carrying UID, DTSTAMP and the cleaned
 * summary and notes, then prints the whole calendar. Timed events are written as wall-clock times
 * under a TZID whose VTIMEZONE travels in the same calendar, and in UTC when the zone is unknown,
 * has only a zero offset, or the instant's wall-clock time reads back as another instant. All-day
 * dates and due times are written floating, and alarm triggers as UTC times. An empty string comes
 * back when libical cannot print the calendar.
 */
#include "store/item_text.h"

#include <libical/ical.h>

#include "store/libical_support.h"
#include "util/calendar_time.h"

namespace tollvane::calendar {

namespace {

const char* const productId = "-//Tollvane//tollvane-calendar//EN";

// iCalendar texts may not hold control characters; line breaks become "\n", which libical
// writes escaped.
std::string cleanText(std::string_view text) {
    // CR and CRLF each become one LF, tab and LF are kept, and other control bytes and DEL are
    // dropped. Bytes from 0x80 up pass through, so UTF-8 survives. For example "a\r\nb\x01"
    // becomes "a\nb".
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r') {
            clean += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\t' || c == '\n' || (c >= 0x20 && c != 0x7f)) {
            clean += static_cast<char>(c);
        }
    }
    return clean;
}

icaltimetype dateValue(int year, int month, int day) {
    // Starting from libical's null date gives a floating date with no zone, so only the three
    // fields set here matter.
    icaltimetype date = icaltime_null_date();
    date.year = year;
    date.month = month;
    date.day = day;
    return date;
}

icaltimetype localDate(Instant instant) {
    // The day is taken in local time, so the written date is the one the user saw.
    const LocalDateTime local = localFromInstant(instant);
    return dateValue(local.year, local.month, local.day);
}

icaltimetype utcTime(Instant instant) {
    return icaltime_from_timet_with_zone(static_cast<time_t>(instant.time_since_epoch().count()), 0,
                                         icaltimezone_get_utc_timezone());
}

// The zone to write times in, or nothing for UTC.
icaltimezone* writingZone(const std::string& zoneName) {
    // An empty name means UTC.
    if (zoneName.empty()) return nullptr;
    icaltimezone* zone = icaltimezone_get_builtin_timezone(zoneName.c_str());
    // A name unknown to libical, or the UTC zone itself, is also written in UTC.
    if (zone == nullptr || zone == icaltimezone_get_utc_timezone()) return nullptr;
    icalcomponent* definition = icaltimezone_get_component(zone);
    if (definition == nullptr) return nullptr;
    // The zone counts as UTC only if every sub-component either lacks TZOFFSETTO or has it at
    // zero; the loop stops at the first non-zero offset.
    bool alwaysUtc = true;
    for (icalcomponent* part = icalcomponent_get_first_component(definition, ICAL_ANY_COMPONENT);
         part != nullptr && alwaysUtc;
         part = icalcomponent_get_next_component(definition, ICAL_ANY_COMPONENT)) {
        icalproperty* offset = icalcomponent_get_first_property(part, ICAL_TZOFFSETTO_PROPERTY);
        alwaysUtc = offset == nullptr || icalproperty_get_tzoffsetto(offset) == 0;
    }
    return alwaysUtc ? nullptr : zone;
}

// The zone's definition under its plain name: libical's own copy carries a TZID with a
// vendor prefix that other programs would not recognise by name.
IcalComponent timezoneDefinition(icaltimezone* zone, const std::string& zoneName) {
    // The clone belongs to the caller, so renaming its TZID leaves libical's built-in zone
    // untouched.
    IcalComponent definition(icalcomponent_new_clone(icaltimezone_get_component(zone)));
    icalproperty* tzid = icalcomponent_get_first_property(definition.get(), ICAL_TZID_PROPERTY);
    if (tzid != nullptr) {
        icalproperty_set_tzid(tzid, zoneName.c_str());
    } else {
        icalcomponent_add_property(definition.get(), icalproperty_new_tzid(zoneName.c_str()));
    }
    return definition;
}

// make is a libical property constructor such as icalproperty_new_dtstart. A null zone means UTC.
icalproperty* zonedTime(icalproperty* (*make)(icaltimetype), Instant instant, icaltimezone* zone,
                        const std::string& zoneName) {
    const auto seconds = static_cast<time_t>(instant.time_since_epoch().count());
    if (zone == nullptr) return make(utcTime(instant));
    icaltimetype local = icaltime_from_timet_with_zone(seconds, 0, zone);
    local.is_daylight = 0;  // the text written carries no such hint; read it back as readers do
    // A wall-clock time in the hour repeated when the clock goes back reads as one of its
    // two passes only; an instant of the other pass is written in UTC.
    if (icaltime_as_timet_with_zone(local, zone) != seconds) return make(utcTime(instant));
    local.zone = nullptr;  // written as wall-clock time under the TZID below
    icalproperty* property = make(local);
    icalproperty_add_parameter(property, icalparameter_new_tzid(zoneName.c_str()));
    return property;
}

IcalComponent newCalendar() {
    // Error handling is set up before libical is used, so a failure is reported instead of being
    // fatal.
    setUpLibical();
    IcalComponent calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(productId));
    return calendar;
}

// A title or notes that are empty after cleaning add no property at all.
void addCommon(icalcomponent* item, const std::string& uid, Instant stamp, const std::string& title,
               const std::optional<std::string>& notes) {
    icalcomponent_add_property(item, icalproperty_new_uid(uid.c_str()));
    icalcomponent_add_property(item, icalproperty_new_dtstamp(utcTime(stamp)));
    std::string summary = cleanText(title);
    if (!summary.empty()) {
        icalcomponent_add_property(item, icalproperty_new_summary(summary.c_str()));
    }
    std::string description = notes ? cleanText(*notes) : std::string();
    if (!description.empty()) {
        icalcomponent_add_property(item, icalproperty_new_description(description.c_str()));
    }
}

}  // namespace

std::string eventItemText(const NewEvent& event, const std::string& uid, Instant stamp,
                          const std::string& zoneName) {
    IcalComponent calendar = newCalendar();
    icalcomponent* item = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    addCommon(item, uid, stamp, event.title, event.notes);

    // DTEND of a date is exclusive. An event from midnight of day 3 to midnight of day 5 gets
    // DTEND day 5. One ending at 18:00 on day 5 gets DTEND day 6. One ending at the same midnight
    // it starts at gets DTEND day 4, so it lasts one day.
    if (event.isAllDay) {
        icaltimetype first = localDate(event.startDate);
        icaltimetype afterLast = localDate(event.endDate);
        const LocalDateTime end = localFromInstant(event.endDate);
        bool endsAtMidnight = end.hour == 0 && end.minute == 0 && end.second == 0;
        if (!(endsAtMidnight && event.endDate > event.startDate)) {
            icaltime_adjust(&afterLast, 1, 0, 0, 0);
        }
        icalcomponent_add_property(item, icalproperty_new_dtstart(first));
        icalcomponent_add_property(item, icalproperty_new_dtend(afterLast));
    } else {
        // Times are converted with the definition the item carries, as its readers will.
        IcalZone itemZone;
        if (icaltimezone* zone = writingZone(zoneName)) {
            IcalComponent definition = timezoneDefinition(zone, zoneName);
            itemZone.reset(icaltimezone_new());
            icaltimezone_set_component(itemZone.get(), icalcomponent_new_clone(definition.get()));
            icalcomponent_add_component(calendar.get(), definition.release());
        }
        // Without a written zone, itemZone is null and both times are written in UTC.
        icalcomponent_add_property(
            item, zonedTime(icalproperty_new_dtstart, event.startDate, itemZone.get(), zoneName));
        icalcomponent_add_property(
            item, zonedTime(icalproperty_new_dtend, event.endDate, itemZone.get(), zoneName));
    }

    std::string location = event.location ? cleanText(*event.location) : std::string();
    if (!location.empty()) {
        icalcomponent_add_property(item, icalproperty_new_location(location.c_str()));
    }
    icalcomponent_add_component(calendar.get(), item);
    // A failure to print gives an empty string, which callers must treat as no text.
    return componentText(calendar.get()).value_or("");
}

std::string reminderItemText(const NewReminder& reminder, const std::string& uid, Instant stamp) {
    IcalComponent calendar = newCalendar();
    icalcomponent* item = icalcomponent_new(ICAL_VTODO_COMPONENT);
    addCommon(item, uid, stamp, reminder.title, reminder.notes);
    icalcomponent_add_property(item, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));

    // A due time without an hour is a date. With an hour it becomes a floating date-time whose
    // minute defaults to 0 and whose second is always 0.
    if (const auto& due = reminder.dueDateComponents) {
        icaltimetype value = dateValue(due->year, due->month, due->day);
        if (due->hour) {
            value.is_date = 0;
            value.hour = *due->hour;
            value.minute = due->minute.value_or(0);
            value.second = 0;
        }
        icalcomponent_add_property(item, icalproperty_new_due(value));
    }

    if (reminder.alarm) {
        icalcomponent* alarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
        icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
        // A display alarm must carry a text to show.
        std::string shown = cleanText(reminder.title);
        icalcomponent_add_property(
            alarm, icalproperty_new_description(shown.empty() ? "Reminder" : shown.c_str()));
        // With a null duration, libical writes the absolute UTC time as the trigger.
        icaltriggertype trigger{};
        trigger.time = utcTime(*reminder.alarm);
        trigger.duration = icaldurationtype_null_duration();
        icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
        icalcomponent_add_component(item, alarm);
    }

    icalcomponent_add_component(calendar.get(), item);
    // An empty string again stands for a calendar libical could not print.
    return componentText(calendar.get()).value_or("");
}

}  // namespace tollvane::calendar
