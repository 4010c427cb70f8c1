// The calendar store on Akonadi, KDE's store of calendars and to-do lists: local ones and
// those of online accounts (CalDAV, Google, Exchange) that KDE's resources keep there.
//
// Calendars are the collections whose content types include events, reminder lists those
// that include to-dos; a calendar's id is its collection id (decimal) and its title the
// display name; store order is display name, then id. Items are read whole, a series
// together with its overrides (Akonadi keeps each override as an item of its own), as
// iCalendar, and go through the same expansion, zone and reminder code as the other stores'
// items; new items are the same iCalendar the other stores write. Event listings read the
// iCalendar text Akonadi stores, not KDE's decoding of it (see stored_payloads.h), and pass
// over unparsed the series that lie far from the range, as the vdir store does.
//
// Never starts Akonadi: the caller checks that its server runs. Every call talks to Akonadi
// on the calling thread, which must be the same thread for the store's life (Qt's objects
// belong to it); the store makes the Qt application object of the process when there is
// none.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "store/calendar_store.h"
#include "store/service_store.h"

namespace tollvane::calendar {

struct AkonadiStoreOptions : ServiceStoreOptions {
    // KDE's configuration directory ($XDG_CONFIG_HOME, else ~/.config): its
    // calendarsupportrc names the desktop's default calendar.
    std::filesystem::path kdeConfigDir;
};

class AkonadiStore final : public CalendarStore {
  public:
    // Opens a session with the Akonadi server. Throws StoreUnavailable when it does not
    // answer within the call limit.
    explicit AkonadiStore(AkonadiStoreOptions options);
    ~AkonadiStore() override;

    AuthorizationStatus authorizationStatus(EntityType type) override;
    void requestFullAccess(EntityType type, std::function<void(bool)> completion) override;

    // Every occurrence overlapping [start, end) of every calendar, calendars in store order,
    // series by UID. Throws StoreUnavailable when Akonadi does not answer in time.
    std::vector<Event> events(Instant start, Instant end) override;
    // Every incomplete to-do of every list, lists in store order, items by UID. Works on the
    // calling thread within the call limit and then calls `completion` on a thread of its
    // own, which the store joins when it is destroyed; throws StoreUnavailable (not calling
    // it) when Akonadi does not answer in time.
    void fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) override;

    // allowsContentModifications: the collection's rights allow creating items. Throws
    // StoreUnavailable as events() does.
    std::vector<Calendar> calendars(EntityType type) override;
    // The calendar KDE records as its default ("Default Calendar" in group [Calendar] of
    // calendarsupportrc, see kde_settings.h) when that collection holds items of the type;
    // else the first writable collection that does; none when there is none.
    std::optional<Calendar> defaultCalendarForNewEvents() override;
    std::optional<Calendar> defaultCalendarForNewReminders() override;

    // One create job: an item is stored whole or not at all. The identifier is the item's UID.
    SaveResult saveEvent(const NewEvent& event) override;
    SaveResult saveReminder(const NewReminder& reminder) override;

    struct Impl;  // Qt stays out of this header

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tollvane::calendar
