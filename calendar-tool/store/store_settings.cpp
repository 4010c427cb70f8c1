/*
 * Reads calendar.conf line by line into StoreSettings, starting from its defaults; a repeated key
 * keeps its last value, except read-only, whose names accumulate.
 */
#include "store/store_settings.h"

#include <charconv>
#include <sstream>

#include "store/file_util.h"
#include "util/text.h"

namespace tollvane::calendar {

StoreSettings readStoreSettings(FileSystem& files, const std::filesystem::path& file) {
    StoreSettings settings;
    // A file that cannot be read parses as empty text, leaving every default.
    std::istringstream in(readFile(files, file).value_or(std::string()));
    std::string line;
    while (std::getline(in, line)) {
        const auto setting = keyValueLine(line);
        if (!setting) continue;
        const auto& [key, value] = *setting;
        if (key == "default-calendar") {
            settings.defaultCalendar = value;
        } else if (key == "default-reminder-list") {
            settings.defaultReminderList = value;
        } else if (key == "store") {
            settings.store = value;
        } else if (key == "index-from") {
            std::size_t items = 0;
            const char* end = value.data() + value.size();
            // Only a whole decimal number is taken: "20x", a sign or a value overflowing size_t
            // keeps the previous value.
            const auto read = std::from_chars(value.data(), end, items);
            if (read.ec == std::errc() && read.ptr == end) settings.indexFromItems = items;
        } else if (key == "read-only") {
            std::stringstream names(value);
            std::string name;
            // Names are split on commas and trimmed; empty pieces, as in "a,,b", are dropped and
            // repeats merge in the set.
            while (std::getline(names, name, ',')) {
                if (auto collection = trimmed(name); !collection.empty()) {
                    settings.readOnly.insert(collection);
                }
            }
        }
    }
    return settings;
}

}  // namespace tollvane::calendar
