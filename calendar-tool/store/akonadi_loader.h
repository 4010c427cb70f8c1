// Finding Akonadi without paying for it: whether its server runs is asked of the session bus
// with a few system calls, and the module holding the Akonadi store (and with it Qt and KDE
// Frameworks) is loaded only when Akonadi is to serve the run. Akonadi is never started.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/akonadi/akonadi_store.h"
#include "store/calendar_store.h"
#include "store/environment.h"

namespace tollvane::calendar {

// The bus name the Akonadi server owns while it runs: org.freedesktop.Akonadi, followed by
// ".<instance>" when AKONADI_INSTANCE names an instance of it.
std::string akonadiServerBusName(const EnvironmentLookup& lookup);

// Where the module may be: the tool's library directory relative to the executable, then
// the executable's own directory (the build tree).
std::vector<std::filesystem::path> akonadiModuleCandidates(const std::filesystem::path& executable);

// Loads the first module of `candidates` that exists (it stays loaded until the process
// ends) and opens the Akonadi store with `options`. Null with a readable sentence in `why`
// when there is no module or the store cannot be opened.
std::unique_ptr<CalendarStore> openAkonadiStoreModule(
    const std::vector<std::filesystem::path>& candidates, const AkonadiStoreOptions& options,
    std::string& why);

// The Akonadi factory of a run (see StoreFactories): asks the session bus whether the
// Akonadi server runs (within a few seconds) and only then opens the store through the
// module. When probing (the automatic choice) it gives up silently; otherwise `why` says
// what is missing.
std::function<std::unique_ptr<CalendarStore>(bool probing, std::string& why)> akonadiStoreFactory(
    EnvironmentLookup lookup, std::vector<std::filesystem::path> moduleCandidates,
    AkonadiStoreOptions options);

}  // namespace tollvane::calendar
