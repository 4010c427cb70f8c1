// The one way a store module (see store_module.h) is found and opened.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/calendar_store.h"
#include "store/store_module.h"

namespace tollvane::calendar {

// Where modules may be: the tool's library directory relative to the executable, then the
// executable's own directory (the build tree).
std::vector<std::filesystem::path> moduleDirectories(const std::filesystem::path& executable);

// Loads `module` from the first of `directories` that holds it (it stays loaded until the
// process ends) and opens its store with `options`. Null with a readable sentence in `why`
// when there is no such module (naming its package, if any), it cannot be loaded, or its entry
// function fails (its own sentence then). `title` names the store in the sentences ("Evolution Data
// Server").
std::unique_ptr<CalendarStore> openStoreModule(
    const StoreModule& module, const std::string& title,
    const std::vector<std::filesystem::path>& directories, const StoreModuleOptions& options,
    std::string& why);

}  // namespace tollvane::calendar
