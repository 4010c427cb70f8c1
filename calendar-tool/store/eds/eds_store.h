// The calendar store on Evolution Data Server (EDS), the desktop's own calendars: every
// calendar and task list that GNOME Calendar, Evolution or an online account keeps there.
//
// Calendars are the enabled sources with the calendar extension, reminder lists those with
// the task-list extension; a calendar's id is its source UID and its title the display
// name; store order is display name, then UID. Items are read as iCalendar and go through
// the same expansion, zone and reminder code as the vdir store's files, and new items are
// the same iCalendar the vdir store writes.
//
// Threads: one thread at a time calls the store; fetchIncompleteReminders works on a thread
// of its own that holds references to all it uses. The store's destructor cancels what that
// thread still asks EDS and joins it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "store/calendar_store.h"
#include "store/service_store.h"

namespace tollvane::calendar {

using EdsStoreOptions = ServiceStoreOptions;

class EdsStore final : public CalendarStore {
  public:
    // Connects to the source registry on the session bus that DBUS_SESSION_BUS_ADDRESS
    // names, starting EDS by D-Bus activation when it is not running. The caller makes sure
    // that the variable names a bus: GLib would otherwise try to start one. Throws
    // StoreUnavailable when the registry does not answer within the call limit.
    explicit EdsStore(EdsStoreOptions options);
    ~EdsStore() override;

    AuthorizationStatus authorizationStatus(EntityType type) override;
    void requestFullAccess(EntityType type, std::function<void(bool)> completion) override;

    // Every occurrence overlapping [start, end) of every calendar, calendars in store order,
    // series by UID. A calendar that cannot be opened is passed over; throws
    // StoreUnavailable when EDS does not answer within the call limit.
    std::vector<Event> events(Instant start, Instant end) override;
    // Every incomplete VTODO of every task list, lists in store order, items by UID, given
    // up after the call limit. When EDS fails or does not answer in time the completion is
    // not called, so the caller's wait ends without an answer.
    void fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) override;

    // allowsContentModifications: the calendar's client is not read-only. Throws
    // StoreUnavailable as events() does.
    std::vector<Calendar> calendars(EntityType type) override;
    // The registry's default calendar or task list; none when it is disabled or missing.
    std::optional<Calendar> defaultCalendarForNewEvents() override;
    std::optional<Calendar> defaultCalendarForNewReminders() override;

    // One create call in EDS: an item is stored whole or not at all. The identifier is the
    // UID EDS stored, which is the UID the tool put in the item. When EDS does not answer
    // the create call in time, the item may still be stored later: the error says so and
    // names that UID.
    SaveResult saveEvent(const NewEvent& event) override;
    SaveResult saveReminder(const NewReminder& reminder) override;

    struct Impl;  // GLib stays out of this header

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tollvane::calendar
