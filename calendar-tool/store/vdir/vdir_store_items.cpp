// The vdir store's writing side and its reminder fetch.
#include <cerrno>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <thread>

#include "store/file_util.h"
#include "store/ical/item_text.h"
#include "store/ical/local_zone.h"
#include "store/ical/reminder_listing.h"
#include "store/new_item.h"
#include "store/vdir/item_scan.h"
#include "store/vdir/item_writer.h"
#include "store/vdir/vdir_store.h"
#include "store/vdir/vdir_walk.h"

namespace tollvane::calendar {

namespace {

// Writes one new item whose text `itemText` makes for a given UID (none: its dates cannot
// be written). A UID already taken in the collection (practically never, with random UUIDs)
// is replaced by a fresh one.
SaveResult saveNewItem(
    FileSystem& files, const std::filesystem::path& collection,
    const std::function<std::optional<std::string>(const std::string& uid)>& itemText) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string uid = newItemUid();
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

}  // namespace

SaveResult VdirStore::saveEvent(const NewEvent& event) {
    if (event.endDate < event.startDate) {
        return {std::nullopt, endBeforeStart};
    }
    if (auto refusal =
            refusalOf(saveTargetOf(collectionToSaveInto(event.calendar.id, EntityType::event)))) {
        return {std::nullopt, *refusal};
    }
    const std::string zone = localZoneName(readZoneSources());
    const Instant stamp = options_.files->now();
    return saveNewItem(
        *options_.files, collectionPath(event.calendar),
        [&](const std::string& uid) { return eventItemText(event, uid, stamp, zone); });
}

SaveResult VdirStore::saveReminder(const NewReminder& reminder) {
    if (auto refusal = refusalOf(
            saveTargetOf(collectionToSaveInto(reminder.calendar.id, EntityType::reminder)))) {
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
            request.consume = [&](ScannedItem& item) {
                auto reminders = readIncompleteReminders(item.text);
                if (reminders.empty()) return;
                if (&item.collection != current) {
                    current = &item.collection;
                    list = std::make_shared<const Calendar>(
                        calendarOf(files, item.collection, settings_.readOnly));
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
