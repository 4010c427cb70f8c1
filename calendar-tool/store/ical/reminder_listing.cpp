#include "store/ical/reminder_listing.h"

#include <libical/ical.h>

#include <map>
#include <string>
#include <vector>

#include "store/ical/libical_support.h"
#include "util/calendar_time.h"
#include "util/text.h"

namespace tollvane::calendar {

namespace {

// The to-dos an item holds, one per UID: of several copies the one that supersedes the
// others, and an override (RECURRENCE-ID) only when its series is not in the item, as an
// override belongs to its series. To-dos without a UID each count. In the item's order.
std::vector<icalcomponent*> distinctTodos(icalcomponent* root) {
    const std::vector<icalcomponent*> todos = icalcomponent_isa(root) == ICAL_VTODO_COMPONENT
                                                  ? std::vector<icalcomponent*>{root}
                                                  : componentsOf(root, ICAL_VTODO_COMPONENT);
    std::map<std::string, icalcomponent*> chosen;
    for (const bool overrides : {false, true}) {
        std::map<std::string, icalcomponent*> ofThisKind;
        for (icalcomponent* todo : todos) {
            const char* uid = icalcomponent_get_uid(todo);
            const bool isOverride =
                icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY) != nullptr;
            if (uid == nullptr || *uid == '\0' || isOverride != overrides ||
                (overrides && chosen.count(uid) != 0)) {
                continue;
            }
            auto [known, added] = ofThisKind.emplace(uid, todo);
            if (!added && supersedes(todo, known->second)) known->second = todo;
        }
        chosen.merge(ofThisKind);
    }
    std::vector<icalcomponent*> distinct;
    for (icalcomponent* todo : todos) {
        const char* uid = icalcomponent_get_uid(todo);
        if (uid == nullptr || *uid == '\0' || chosen.at(uid) == todo) distinct.push_back(todo);
    }
    return distinct;
}

bool isComplete(icalcomponent* todo) {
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
    if (time.zone == nullptr && !time.is_date && !icaltime_is_utc(time)) {
        icalparameter* tzid = icalproperty_get_first_parameter(due, ICAL_TZID_PARAMETER);
        if (tzid != nullptr) time.zone = databaseZone(icalparameter_get_tzid(tzid));
    }
    const LocalDateTime fields{time.year,
                               time.month,
                               time.day,
                               time.is_date ? 0 : time.hour,
                               time.is_date ? 0 : time.minute,
                               time.is_date ? 0 : time.second};
    // libical holds any year after 3000 invalid; the tool reads every year it writes.
    if (icaltime_is_null_time(time) || !isValidCalendarTime(fields)) return std::nullopt;
    if (time.is_date) return DueDateComponents{time.year, time.month, time.day, {}, {}};
    if (time.zone == nullptr) {  // floating, or a TZID nothing defines
        return DueDateComponents{time.year, time.month, time.day, time.hour, time.minute};
    }
    return dueDateComponents(instantInZone(fields, const_cast<icaltimezone*>(time.zone)));
}

}  // namespace

// Folded lines are joined first, since a fold may fall inside the word.
bool mayHoldTodo(std::string_view text) {
    if (containsIgnoringAsciiCase(text, "VTODO")) return true;
    if (text.find("\n ") == std::string_view::npos && text.find("\n\t") == std::string_view::npos) {
        return false;
    }
    std::string unfolded;
    unfolded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A fold is a line end (LF after any number of CRs) before a blank or a tab.
        size_t lineEnd = i;
        while (lineEnd < text.size() && text[lineEnd] == '\r')
            ++lineEnd;
        const bool fold = lineEnd + 1 < text.size() && text[lineEnd] == '\n' &&
                          (text[lineEnd + 1] == ' ' || text[lineEnd + 1] == '\t');
        if (fold) {
            i = lineEnd + 1;
        } else {
            unfolded += text[i];
        }
    }
    return containsIgnoringAsciiCase(unfolded, "VTODO");
}

std::vector<StoredReminder> readIncompleteReminders(std::string_view text) {
    std::vector<StoredReminder> reminders;
    IcalComponent root = parseComponent(text);
    if (!root) return reminders;
    for (icalcomponent* todo : distinctTodos(root.get())) {
        if (isComplete(todo)) continue;
        StoredReminder reminder;
        if (const char* summary = icalcomponent_get_summary(todo)) reminder.title = summary;
        reminder.due = dueComponents(todo);
        reminders.push_back(std::move(reminder));
    }
    return reminders;
}

}  // namespace tollvane::calendar
