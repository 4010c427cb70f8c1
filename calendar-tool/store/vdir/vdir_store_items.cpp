// The vdir store's writing side and its reminder fetch.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

#include "store/file_util.h"
#include "store/ical/item_text.h"
#include "store/ical/local_zone.h"
#include "store/ical/reminder_listing.h"
#include "store/vdir/item_scan.h"
#include "store/vdir/item_writer.h"
#include "store/vdir/vdir_store.h"
#include "store/vdir/vdir_walk.h"

namespace tollvane::calendar {

namespace {

// A random (version 4) UUID in lower case, e.g. "1b4e28ba-2fa1-41d2-883f-0016d3cca427".
std::string newUuid() {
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
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Writes one new item whose text `itemText` makes for a given UID (none: its dates cannot
// be written). A UID already taken in the collection (practically never, with random UUIDs)
// is replaced by a fresh one.
SaveResult saveNewItem(
    FileSystem& files, const std::filesystem::path& collection,
    const std::function<std::optional<std::string>(const std::string& uid)>& itemText) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string uid = newUuid();
        const std::optional<std::string> text = itemText(uid);
        if (!text) return {std::nullopt, datesOutsideWritableYears};
        WriteResult written = writeNewItem(collection, uid, *text, files);
        switch (written.outcome) {
            case WriteOutcome::written:
                return {uid, {}};
            case WriteOutcome::failed:
                return {std::nullopt, written.error};
            case WriteOutcome::nameTaken:
                break;
        }
    }
    return {std::nullopt, saveErrorSentence(EEXIST)};
}

// Why the collection, as it is now (none: it no longer exists), cannot take a new item; none
// when it can.
std::optional<std::string> refusalToWrite(const std::optional<Calendar>& collection) {
    if (!collection) return "The calendar no longer exists.";
    if (!collection->allowsContentModifications) return "The calendar is read-only.";
    return std::nullopt;
}

}  // namespace

SaveResult VdirStore::saveEvent(const NewEvent& event) {
    if (event.endDate < event.startDate) {
        return {std::nullopt, "The start date must be before the end date."};
    }
    if (auto refusal = refusalToWrite(collectionToSaveInto(event.calendar.id, EntityType::event))) {
        return {std::nullopt, *refusal};
    }
    const std::string zone = localZoneName(readZoneSources());
    const Instant stamp = options_.files->now();
    return saveNewItem(
        *options_.files, collectionPath(event.calendar),
        [&](const std::string& uid) { return eventItemText(event, uid, stamp, zone); });
}

SaveResult VdirStore::saveReminder(const NewReminder& reminder) {
    if (auto refusal =
            refusalToWrite(collectionToSaveInto(reminder.calendar.id, EntityType::reminder))) {
        return {std::nullopt, *refusal};
    }
    const Instant stamp = options_.files->now();
    return saveNewItem(
        *options_.files, collectionPath(reminder.calendar),
        [&](const std::string& uid) { return reminderItemText(reminder, uid, stamp); });
}

void VdirStore::fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) {
    prepareRoot();
    // A root that cannot be read fails the run now rather than leave the caller waiting.
    if (!StoreRoot::open(*options_.files, options_.root)) {
        throw std::runtime_error(unreadableRootSentence(options_.root));
    }
    if (fetch_.joinable()) fetch_.join();
    // The store stops and joins the worker before anything it uses is gone.
    fetch_ = std::thread([this, completion = std::move(completion)] {
        try {
            FileSystem& files = *options_.files;
            std::vector<Reminder> found;
            const CollectionDirectory* current = nullptr;
            SharedCalendar list;
            ItemScanRequest request;
            request.wanted = [skim = options_.skim](const ItemSummary& summary) {
                return !skim || summary.mayHoldTodo;
            };
            request.consume = [&](const CollectionDirectory& collection, const ItemSummary&,
                                  std::string& text) {
                auto reminders = readIncompleteReminders(text);
                if (reminders.empty()) return;
                if (&collection != current) {
                    current = &collection;
                    list = std::make_shared<const Calendar>(
                        calendarOf(files, collection, settings_.readOnly));
                }
                for (auto& reminder : reminders)
                    found.push_back({list, std::move(reminder.title), reminder.due});
            };
            request.stop = &stopping_;
            scanItems(files, options_.root, options_.index.get(), request,
                      settings_.indexFromItems);
            if (!stopping_.load()) completion(std::move(found));
        } catch (...) {  // out of memory: no answer, rather than a partial one
        }
    });
}

}  // namespace tollvane::calendar
