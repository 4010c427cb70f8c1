// The calendar settings file, calendar.conf: "key = value" lines, "#" starts a comment line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "store/file_system.h"

namespace tollvane::calendar {

struct StoreSettings {
    std::string defaultCalendar = "calendar";       // default-calendar
    std::string defaultReminderList = "reminders";  // default-reminder-list
    std::set<std::string> readOnly;                 // read-only: collection ids, comma-separated
    std::optional<std::string> store;               // store: which store serves runs
    // index-from: the fewest item files a vdir store has for listings to make an index
    std::size_t indexFromItems = 20000;
};

// A missing or unreadable file, or one that is not a regular file (a FIFO never blocks the
// run), gives the defaults; unknown keys are ignored.
StoreSettings readStoreSettings(FileSystem& files, const std::filesystem::path& file);

}  // namespace tollvane::calendar
