// Placeholders for the store's writing side and reminder reading, still being written.
#include <thread>

#include "vdir_store.h"

namespace tollvane::calendar {

void VdirStore::fetchIncompleteReminders(std::function<void(std::vector<Reminder>)> completion) {
    std::thread([completion = std::move(completion)] { completion({}); }).detach();
}

SaveResult VdirStore::saveEvent(const NewEvent&) {
    return {std::nullopt, "Saving is not available yet."};
}

SaveResult VdirStore::saveReminder(const NewReminder&) {
    return {std::nullopt, "Saving is not available yet."};
}

}  // namespace tollvane::calendar
