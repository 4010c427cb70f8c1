#include "store/store_settings.h"

#include <fstream>
#include <sstream>

#include "util/text.h"

namespace tollvane::calendar {

StoreSettings readStoreSettings(const std::filesystem::path& file) {
    StoreSettings settings;
    std::ifstream in(file);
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
        } else if (key == "read-only") {
            std::stringstream names(value);
            std::string name;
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
