#include "store/reminder_listing.h"

#include <libical/ical.h>

#include "store/libical_support.h"
#include "util/calendar_time.h"
#include "util/text.h"

namespace tollvane::calendar {

namespace {

icalcomponent* firstTodo(icalcomponent* root) {
    // The parsed root may itself be the VTODO rather than a VCALENDAR that holds one.
    if (icalcomponent_isa(root) == ICAL_VTODO_COMPONENT) return root;
    return icalcomponent_get_first_component(root, ICAL_VTODO_COMPONENT);
}

bool isComplete(icalcomponent* todo) {
    // Any COMPLETED property counts as done, whatever STATUS says.
    if (icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY) != nullptr) return true;
    icalproperty* status = icalcomponent_get_first_property(todo, ICAL_STATUS_PROPERTY);
    if (status == nullptr) return false;
    icalproperty_status value = icalproperty_get_status(status);
    return value == ICAL_STATUS_COMPLETED || value == ICAL_STATUS_CANCELLED;
}

std::optional<DueDateComponents> dueComponents(icalcomponent* todo) {
    icalproperty* due = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY);
    if (due == nullptr) return std::nullopt;
    icaltimetype time = icalproperty_get_datetime_with_component(due, todo);
    // A DUE that is null, fails libical's validity check, or has a month outside 1–12 or a day
    // outside 1–31 gives no due date.
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time) || time.month < 1 ||
        time.month > 12 || time.day < 1 || time.day > 31) {
        return std::nullopt;
    }
    // A DATE value carries no time, so hour and minute stay empty.
    if (time.is_date) return DueDateComponents{time.year, time.month, time.day, {}, {}};
    if (time.zone == nullptr) {  // floating, or a TZID nothing defines
        return DueDateComponents{time.year, time.month, time.day, time.hour, time.minute};
    }
    // A zoned time becomes seconds since the epoch in its own zone, and dueDateComponents turns
    // that back into local calendar fields.
    return dueDateComponents(Instant(std::chrono::seconds(
        icaltime_as_timet_with_zone(time, const_cast<icaltimezone*>(time.zone)))));
}

// Whether the text may hold a VTODO at all: most items of a collection are events, and
// looking for the word is far cheaper than parsing them. Folded lines are joined first,
// since a fold may fall inside the word.
bool mayHoldTodo(std::string_view text) {
    if (containsIgnoringAsciiCase(text, "VTODO")) return true;
    // With no line that starts with a space or tab there is no fold, so the first search has
    // already settled it.
    if (text.find("\n ") == std::string_view::npos && text.find("\n\t") == std::string_view::npos) {
        return false;
    }
    std::string unfolded;
    unfolded.reserve(text.size());
    // A CRLF fold skips "\r\n " as three bytes and a bare LF fold skips "\n " as two, so "VTO\r\n
    // DO" becomes "VTODO".
    for (size_t i = 0; i < text.size(); ++i) {
        bool crlfFold = text[i] == '\r' && i + 2 < text.size() && text[i + 1] == '\n' &&
                        (text[i + 2] == ' ' || text[i + 2] == '\t');
        bool lfFold =
            text[i] == '\n' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t');
        if (crlfFold) {
            i += 2;
        } else if (lfFold) {
            i += 1;
        } else {
            unfolded += text[i];
        }
    }
    return containsIgnoringAsciiCase(unfolded, "VTODO");
}

}  // namespace

std::optional<StoredReminder> readIncompleteReminder(std::string_view text) {
    if (!mayHoldTodo(text)) return std::nullopt;
    IcalComponent root = parseComponent(text);
    if (!root) return std::nullopt;
    icalcomponent* todo = firstTodo(root.get());
    if (todo == nullptr || isComplete(todo)) return std::nullopt;
    StoredReminder reminder;
    // A VTODO without a SUMMARY keeps an empty title.
    if (const char* summary = icalcomponent_get_summary(todo)) reminder.title = summary;
    reminder.due = dueComponents(todo);
    return reminder;
}

}  // namespace tollvane::calendar
