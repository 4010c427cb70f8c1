// The calendar store: the one boundary between tollvane-calendar and where calendars,
// events and reminders live. Commands see only this interface; each store of the table
// (store_table.h) implements it, and tests use fakes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "util/calendar_time.h"

namespace tollvane::calendar {

enum class EntityType { event = 0, reminder = 1 };

// The user's recorded decision about this program's access to one entity type. Values
// outside the list are possible too and are handled like notDetermined by callers.
enum class AuthorizationStatus : int {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    fullAccess = 3,
    writeOnly = 4,
};

// A calendar, which is also a reminder list. `id` is stable within one store and is what
// the store needs to save into it; `title` is what users see.
struct Calendar {
    std::string id;
    std::string title;
    bool allowsContentModifications = false;

    friend bool operator==(const Calendar&, const Calendar&) = default;
};

// The calendar of listed events and reminders: shared by everything listed from it rather
// than copied into each, as a series may yield many occurrences and a title may be long.
using SharedCalendar = std::shared_ptr<const Calendar>;

// One occurrence of an event as the store lists it. A recurring series yields one Event
// per occurrence, each with hasRecurrenceRules set.
struct Event {
    SharedCalendar calendar;  // null when the store does not say
    std::string title;
    Instant startDate;
    Instant endDate;
    bool isAllDay = false;
    std::string location;
    bool hasRecurrenceRules = false;
};

struct Reminder {
    SharedCalendar calendar;  // null when the store does not say
    std::string title;
    std::optional<DueDateComponents> dueDateComponents;
};

struct NewEvent {
    std::string title;
    Instant startDate;
    Instant endDate;
    bool isAllDay = false;
    std::optional<std::string> location;  // set only when the caller has one
    std::optional<std::string> notes;
    Calendar calendar;
};

struct NewReminder {
    std::string title;
    std::optional<std::string> notes;
    std::optional<DueDateComponents> dueDateComponents;
    std::optional<Instant> alarm;  // an alarm at this absolute instant
    Calendar calendar;
};

// Outcome of a save: the new item's identifier, or a readable sentence saying why the
// store refused it (never both).
struct SaveResult {
    std::optional<std::string> identifier;
    std::string error;
    bool ok() const { return error.empty(); }
};

// A store's service (EDS, Akonadi) could not be reached or did not answer in time; what() is
// a readable sentence naming the service.
class StoreUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The most events one listing shows.
inline constexpr std::size_t maximumListedEvents = 500;

class CalendarStore {
  public:
    virtual ~CalendarStore() = default;

    // The recorded decision; never blocks and never asks the user.
    virtual AuthorizationStatus authorizationStatus(EntityType type) = 0;

    // Asks the user for full access. Returns at once; `completion` is called exactly once,
    // later, on a thread other than the caller's, and must not need the caller's thread.
    // The store records a yes or no answer.
    virtual void requestFullAccess(EntityType type,
                                   std::function<void(bool granted)> completion) = 0;

    // Occurrences of all calendars' events that overlap [start, end), in the store's own
    // order. Synchronous. A store may leave out all but the maximumListedEvents that start
    // first (among those starting together, the first in its order), as no listing shows
    // more; it then answers them earliest first.
    virtual std::vector<Event> events(Instant start, Instant end) = 0;

    // Every incomplete reminder of every list, with or without a due date. Returns at once;
    // `completion` is called exactly once, on another thread, with the reminders in store
    // order.
    virtual void fetchIncompleteReminders(
        std::function<void(std::vector<Reminder>)> completion) = 0;

    // Every calendar (type event) or reminder list (type reminder) in store order.
    virtual std::vector<Calendar> calendars(EntityType type) = 0;

    // The first of calendars(type) that `accept` takes; none when it takes none. A store may
    // ask `accept` about a calendar before it has settled that it serves as `type` (so that
    // it settles that only for calendars `accept` takes): `accept` only looks at the
    // calendar given. The default goes through calendars(type).
    virtual std::optional<Calendar> firstCalendar(
        EntityType type, const std::function<bool(const Calendar&)>& accept) {
        for (Calendar& calendar : calendars(type))
            if (accept(calendar)) return std::move(calendar);
        return std::nullopt;
    }

    virtual std::optional<Calendar> defaultCalendarForNewEvents() = 0;
    virtual std::optional<Calendar> defaultCalendarForNewReminders() = 0;

    // Write one new item into its calendar at once. On failure nothing is left behind, except
    // where the store cannot know: a write sent that got no answer in time may still be
    // stored, and the error then says so and names the item's identifier.
    virtual SaveResult saveEvent(const NewEvent& event) = 0;
    virtual SaveResult saveReminder(const NewReminder& reminder) = 0;
};

}  // namespace tollvane::calendar
