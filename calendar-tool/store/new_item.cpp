/*
 * Saves one new event or reminder through an ItemTransport, and makes the random UIDs and
 * user-facing refusals that stores share. saveNewEvent and saveNewReminder read the stamp time
 * (and, for events, the local zone) first. Each then hands a text-making lambda to saveNewItem,
 * which opens the calendar, checks that it is ready, draws a UID, makes the text and writes it.
 * open() always comes before write(), and a StoreUnavailable from either becomes the result's
 * error.
 */
#include "store/new_item.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>

#include "store/ical/item_text.h"
#include "store/ical/local_zone.h"

namespace tollvane::calendar {
namespace {

// Opens the target, makes the item's text for a fresh UID (none: its dates cannot be
// written) and writes it.
SaveResult saveNewItem(
    ItemTransport& transport, EntityType type, const Calendar& calendar,
    const std::function<std::optional<std::string>(const std::string& uid)>& itemText) {
    try {
        // refusalOf gives none only for ready, so any other target ends the save here, before a
        // UID is drawn or any text is made.
        if (auto refusal = refusalOf(transport.open(type, calendar.id))) {
            return {std::nullopt, *refusal};
        }
        const std::string uid = newItemUid();
        const std::optional<std::string> text = itemText(uid);
        // The callback returns none when the item's dates cannot be written; that is reported
        // without calling write().
        if (!text) return {std::nullopt, datesOutsideWritableYears};
        return transport.write(type, uid, *text);
    } catch (const StoreUnavailable& unavailable) {
        // The exception's message becomes the error sentence and nothing is saved.
        return {std::nullopt, unavailable.what()};
    }
}

}  // namespace

// Fills 16 bytes from getrandom, looping because a call may return fewer bytes than asked. A call
// interrupted by a signal is retried; any other failure throws std::system_error carrying errno.
std::string newItemUid() {
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<size_t>(n);
    }
    // Sets the high nibble of byte 6 to 4 (the version) and the top two bits of byte 8 to binary
    // 10 (the variant). For example, 0xff becomes 0x4f in byte 6 and 0xbf in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    // 32 hex digits plus 4 hyphens make 36 characters, plus the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

SaveTarget saveTargetOf(const std::optional<Calendar>& calendar) {
    // A calendar that was not found maps to missing; otherwise only allowsContentModifications
    // decides.
    if (!calendar) return SaveTarget::missing;
    return calendar->allowsContentModifications ? SaveTarget::ready : SaveTarget::readOnly;
}

std::optional<std::string> refusalOf(SaveTarget target) {
    switch (target) {
        case SaveTarget::ready:
            return std::nullopt;
        case SaveTarget::missing:
            return "The calendar no longer exists.";
        case SaveTarget::readOnly:
            return "The calendar is read-only.";
        case SaveTarget::unopenable:
            return "The calendar cannot be opened.";
    }
    // Reached only for a value outside the four enumerators, such as one made by a cast; it
    // answers as unopenable.
    return "The calendar cannot be opened.";
}

SaveResult saveNewEvent(ItemTransport& transport, const NewEvent& event, FileSystem& files) {
    // Checked before the calendar is opened; an equal start and end pass.
    if (event.endDate < event.startDate) return {std::nullopt, endBeforeStart};
    // The zone and stamp are read once, before the transport is opened, so the lambda only formats
    // text.
    const std::string zone = localZoneName(readZoneSources());
    const Instant stamp = files.now();
    return saveNewItem(transport, EntityType::event, event.calendar, [&](const std::string& uid) {
        return eventItemText(event, uid, stamp, zone);
    });
}

SaveResult saveNewReminder(ItemTransport& transport, const NewReminder& reminder,
                           FileSystem& files) {
    const Instant stamp = files.now();
    return saveNewItem(
        transport, EntityType::reminder, reminder.calendar,
        [&](const std::string& uid) { return reminderItemText(reminder, uid, stamp); });
}

}  // namespace tollvane::calendar
