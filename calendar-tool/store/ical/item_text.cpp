#include "store/ical/item_text.h"

#include <libical/ical.h>

#include <cstdio>
#include <string_view>

#include "store/ical/libical_support.h"
#include "util/calendar_time.h"

namespace tollvane::calendar {

namespace {

const char* const productId = "-//Tollvane//tollvane-calendar//EN";

// libical expands a zone's changes of offset up to this year only.
constexpr int lastYearOfZoneChanges = 2582;

// iCalendar texts may not hold control characters; line breaks become "\n", which libical
// writes escaped.
std::string cleanText(std::string_view text) {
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
    icaltimetype date = icaltime_null_date();
    date.year = year;
    date.month = month;
    date.day = day;
    return date;
}

icaltimetype localDate(Instant instant) {
    const LocalDateTime local = localFromInstant(instant);
    return dateValue(local.year, local.month, local.day);
}

// Makes the properties that hold one date or time each, noting whether every date can be
// read by other programs. libical prints a zero date for any year after 3000, so the value is
// formatted here and the property kept under its name as one libical does not interpret.
class Times {
  public:
    // `name` (DTSTART, DUE, TRIGGER...) with `time`: a DATE value, a UTC time, or a
    // wall-clock time in the zone `tzid` (floating without one).
    icalproperty* make(const char* name, const icaltimetype& time, const char* tzid = nullptr) {
        writable_ = writable_ && time.year >= 1 && time.year <= 9999;
        char value[32];
        if (time.is_date) {
            std::snprintf(value, sizeof value, "%04d%02d%02d", time.year, time.month, time.day);
        } else {
            std::snprintf(value, sizeof value, "%04d%02d%02dT%02d%02d%02d%s", time.year, time.month,
                          time.day, time.hour, time.minute, time.second,
                          icaltime_is_utc(time) ? "Z" : "");
        }
        icalproperty* property = icalproperty_new_x(value);
        icalproperty_set_x_name(property, name);
        if (time.is_date) {
            icalproperty_add_parameter(property, icalparameter_new_value(ICAL_VALUE_DATE));
        } else if (std::string_view(name) == "TRIGGER") {
            icalproperty_add_parameter(property, icalparameter_new_value(ICAL_VALUE_DATETIME));
        }
        if (tzid != nullptr) icalproperty_add_parameter(property, icalparameter_new_tzid(tzid));
        return property;
    }
    bool writable() const { return writable_; }

  private:
    bool writable_ = true;
};

// The zone to write times in, or nothing for UTC.
icaltimezone* writingZone(const std::string& zoneName) {
    if (zoneName.empty()) return nullptr;
    icaltimezone* zone = icaltimezone_get_builtin_timezone(zoneName.c_str());
    if (zone == nullptr || zone == icaltimezone_get_utc_timezone()) return nullptr;
    icalcomponent* definition = icaltimezone_get_component(zone);
    if (definition == nullptr) return nullptr;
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
    IcalComponent definition(icalcomponent_new_clone(icaltimezone_get_component(zone)));
    icalproperty* tzid = icalcomponent_get_first_property(definition.get(), ICAL_TZID_PROPERTY);
    if (tzid != nullptr) {
        icalproperty_set_tzid(tzid, zoneName.c_str());
    } else {
        icalcomponent_add_property(definition.get(), icalproperty_new_tzid(zoneName.c_str()));
    }
    return definition;
}

icalproperty* zonedTime(const char* name, Instant instant, icaltimezone* zone,
                        const std::string& zoneName, Times& times) {
    const icaltimetype utc = icalUtcTime(instant);
    if (zone == nullptr) return times.make(name, utc);
    icaltimezone* const utcZone = icaltimezone_get_utc_timezone();
    icaltimetype local = utc;
    icaltimezone_convert_time(&local, utcZone, zone);
    local.is_daylight = 0;  // the text written carries no such hint; read it back as readers do
    local.zone = nullptr;   // written as wall-clock time under the TZID below
    // A wall-clock time in the hour repeated when the clock goes back reads as one of its
    // two passes only; an instant of the other pass is written in UTC.
    icaltimetype readBack = local;
    icaltimezone_convert_time(&readBack, zone, utcZone);
    // So is a time whose wall-clock reading falls outside the years other programs read, and
    // one after the last year whose changes of offset libical works out (later summers it
    // reads with the winter offset, other programs with the summer one).
    if (icaltime_compare(readBack, utc) != 0 || local.year < 1 || local.year > 9999 ||
        utc.year > lastYearOfZoneChanges) {
        return times.make(name, utc);
    }
    return times.make(name, local, zoneName.c_str());
}

IcalComponent newCalendar() {
    setUpLibical();
    IcalComponent calendar(icalcomponent_new(ICAL_VCALENDAR_COMPONENT));
    icalcomponent_add_property(calendar.get(), icalproperty_new_version("2.0"));
    icalcomponent_add_property(calendar.get(), icalproperty_new_prodid(productId));
    return calendar;
}

void addCommon(icalcomponent* item, const std::string& uid, Instant stamp, const std::string& title,
               const std::optional<std::string>& notes) {
    icalcomponent_add_property(item, icalproperty_new_uid(uid.c_str()));
    icalcomponent_add_property(item, icalproperty_new_dtstamp(icalUtcTime(stamp)));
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

std::optional<std::string> eventItemText(const NewEvent& event, const std::string& uid,
                                         Instant stamp, const std::string& zoneName) {
    IcalComponent calendar = newCalendar();
    icalcomponent* item = icalcomponent_new(ICAL_VEVENT_COMPONENT);
    icalcomponent_add_component(calendar.get(), item);
    addCommon(item, uid, stamp, event.title, event.notes);
    Times times;

    if (event.isAllDay) {
        icaltimetype first = localDate(event.startDate);
        icaltimetype afterLast = localDate(event.endDate);
        const LocalDateTime end = localFromInstant(event.endDate);
        bool endsAtMidnight = end.hour == 0 && end.minute == 0 && end.second == 0;
        if (!(endsAtMidnight && event.endDate > event.startDate)) {
            icaltime_adjust(&afterLast, 1, 0, 0, 0);
        }
        icalcomponent_add_property(item, times.make("DTSTART", first));
        icalcomponent_add_property(item, times.make("DTEND", afterLast));
    } else {
        // Times are converted with the definition the item carries, as its readers will.
        IcalZone itemZone;
        if (icaltimezone* zone = writingZone(zoneName)) {
            IcalComponent definition = timezoneDefinition(zone, zoneName);
            itemZone.reset(icaltimezone_new());
            icaltimezone_set_component(itemZone.get(), icalcomponent_new_clone(definition.get()));
            icalcomponent_add_component(calendar.get(), definition.release());
        }
        icalcomponent_add_property(
            item, zonedTime("DTSTART", event.startDate, itemZone.get(), zoneName, times));
        icalcomponent_add_property(
            item, zonedTime("DTEND", event.endDate, itemZone.get(), zoneName, times));
    }

    std::string location = event.location ? cleanText(*event.location) : std::string();
    if (!location.empty()) {
        icalcomponent_add_property(item, icalproperty_new_location(location.c_str()));
    }
    if (!times.writable()) return std::nullopt;
    return componentText(calendar.get()).value_or("");
}

std::optional<std::string> reminderItemText(const NewReminder& reminder, const std::string& uid,
                                            Instant stamp) {
    IcalComponent calendar = newCalendar();
    icalcomponent* item = icalcomponent_new(ICAL_VTODO_COMPONENT);
    icalcomponent_add_component(calendar.get(), item);
    addCommon(item, uid, stamp, reminder.title, reminder.notes);
    Times times;
    icalcomponent_add_property(item, icalproperty_new_status(ICAL_STATUS_NEEDSACTION));

    if (const auto& due = reminder.dueDateComponents) {
        icaltimetype value = dateValue(due->year, due->month, due->day);
        if (due->hour) {
            value.is_date = 0;
            value.hour = *due->hour;
            value.minute = due->minute.value_or(0);
            value.second = 0;
        }
        icalcomponent_add_property(item, times.make("DUE", value));
    }

    if (reminder.alarm) {
        icalcomponent* alarm = icalcomponent_new(ICAL_VALARM_COMPONENT);
        icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
        // A display alarm must carry a text to show.
        std::string shown = cleanText(reminder.title);
        icalcomponent_add_property(
            alarm, icalproperty_new_description(shown.empty() ? "Reminder" : shown.c_str()));
        icalcomponent_add_property(alarm, times.make("TRIGGER", icalUtcTime(*reminder.alarm)));
        icalcomponent_add_component(item, alarm);
    }

    if (!times.writable()) return std::nullopt;
    return componentText(calendar.get()).value_or("");
}

}  // namespace tollvane::calendar
