// Saving one new item: the steps every store takes around the calls that are its own. The
// stores that write through a service (EDS, Akonadi) go through saveNewEvent and
// saveNewReminder with an ItemTransport of their own; the vdir store, which writes files,
// shares the UIDs and the refusals.
#pragma once

#include <optional>
#include <string>

#include "store/calendar_store.h"
#include "store/file_system.h"

namespace tollvane::calendar {

// A random (version 4) UUID in lower case, e.g. "1b4e28ba-2fa1-41d2-883f-0016d3cca427": the
// UID of a new item. Throws std::system_error when the system has no random bytes to give.
std::string newItemUid();

// The calendar a new item is meant for, as a store finds it.
enum class SaveTarget { ready, missing, readOnly, unopenable };

// The target that a calendar as a store finds it now (none: it no longer exists) makes.
SaveTarget saveTargetOf(const std::optional<Calendar>& calendar);

// Why a new item cannot go into `target`, as the user reads it; none when it is ready.
std::optional<std::string> refusalOf(SaveTarget target);

// Why a new event is not saved when it ends before it starts.
inline constexpr const char* endBeforeStart = "The start date must be before the end date.";

// Why a new item is not saved when the store cannot turn its text into an item of its own.
inline constexpr const char* itemNotMade = "The item could not be saved: it could not be made.";

// A store's own calls for saving one new item, made in this order within one conversation
// with its service. Either call may throw StoreUnavailable.
class ItemTransport {
  public:
    virtual ~ItemTransport() = default;

    // Finds the calendar with `calendarId` as the place for a new item of `type`: missing
    // when it no longer exists or keeps no items of `type`.
    virtual SaveTarget open(EntityType type, const std::string& calendarId) = 0;

    // Writes the item `text` (a VCALENDAR of item_text.h holding one component of `type`
    // with `uid`) into the calendar that open() found ready: all of it or nothing. The result
    // names the stored item or says why it was not saved.
    virtual SaveResult write(EntityType type, const std::string& uid, const std::string& text) = 0;
};

// Saves `event` through `transport`: refuses an event that ends before it starts and a
// calendar that is not ready, then makes the item's text for a fresh UID, stamped with the
// time of `files` and timed in the local zone, and has the transport write it. A
// StoreUnavailable the transport throws becomes the result's error.
SaveResult saveNewEvent(ItemTransport& transport, const NewEvent& event, FileSystem& files);

// The same for `reminder`.
SaveResult saveNewReminder(ItemTransport& transport, const NewReminder& reminder,
                           FileSystem& files);

}  // namespace tollvane::calendar
