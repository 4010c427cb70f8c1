/*
 * Decides whether Akonadi can serve a run and, only then, loads the separate Akonadi store module
 * with dlopen and opens the store through its exported entry point. The factory from
 * akonadiStoreFactory first needs a session bus address, then asks the bus whether the server's
 * name is owned, exports that address for Qt, and finally calls openAkonadiStoreModule over the
 * candidate paths. Each failure leaves a sentence in `why` and returns null.
 */
#include "store/akonadi_loader.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "store/akonadi/akonadi_module.h"
#include "store/bus_name.h"
#include "store/eds_loader.h"

#ifndef TOLLVANE_EDS_MODULE_RELATIVE_DIR
#define TOLLVANE_EDS_MODULE_RELATIVE_DIR "../lib/tollvane"
#endif

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;

// How long the bus may take to say whether the server runs.
constexpr std::chrono::seconds busQuestionLimit{3};

}  // namespace

std::string akonadiServerBusName(const EnvironmentLookup& lookup) {
    std::string name = "org.freedesktop.Akonadi";
    // For example, AKONADI_INSTANCE=work gives org.freedesktop.Akonadi.work; an empty value counts
    // as unset.
    if (auto instance = nonEmptyVariable(lookup, "AKONADI_INSTANCE")) name += "." + *instance;
    return name;
}

std::vector<fs::path> akonadiModuleCandidates(const fs::path& executable) {
    const fs::path dir = executable.parent_path();
    // lexically_normal folds the relative library directory into the path, so an executable in
    // /usr/bin yields a module path under /usr/lib/tollvane.
    return {(dir / TOLLVANE_EDS_MODULE_RELATIVE_DIR / akonadiModuleFileName).lexically_normal(),
            dir / akonadiModuleFileName};
}

std::unique_ptr<CalendarStore> openAkonadiStoreModule(const std::vector<fs::path>& candidates,
                                                      const AkonadiStoreOptions& options,
                                                      std::string& why) {
    for (const auto& candidate : candidates) {
        std::error_code error;
        // A candidate that is missing, or whose existence cannot be checked, is skipped; the first
        // existing one is the only one tried, and a failure there ends the search.
        if (!fs::exists(candidate, error)) continue;
        // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps
        // the module's symbols out of the global namespace.
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            why = std::string("Akonadi support cannot be loaded: ") + ::dlerror() + ".";
            return nullptr;
        }
        auto open =
            reinterpret_cast<OpenAkonadiStoreFunction>(::dlsym(module, openAkonadiStoreSymbol));
        if (open == nullptr) {
            why = "Akonadi support cannot be loaded: " + candidate.string() +
                  " is not the module of this tool.";
            return nullptr;
        }
        // The handle is never closed, so the store's code stays mapped for as long as the store is
        // used; the open function may itself fill `why`.
        return std::unique_ptr<CalendarStore>(open(&options, &why));
    }
    why = "Akonadi support is not installed (" + std::string(akonadiModuleFileName) +
          " is missing; it comes with the tollvane-akonadi package).";
    return nullptr;
}

std::function<std::unique_ptr<CalendarStore>(bool, std::string&)> akonadiStoreFactory(
    EnvironmentLookup lookup, std::vector<fs::path> moduleCandidates, AkonadiStoreOptions options) {
    return [lookup = std::move(lookup), candidates = std::move(moduleCandidates),
            options = std::move(options)](bool /*probing*/,
                                          std::string& why) -> std::unique_ptr<CalendarStore> {
        const std::optional<std::string> address = sessionBusAddress(lookup);
        if (!address) {
            why =
                "Akonadi cannot be reached: there is no session bus "
                "(DBUS_SESSION_BUS_ADDRESS is not set).";
            return nullptr;
        }
        // None means no bus entry could be reached or answered within busQuestionLimit; false
        // means the server name has no owner.
        const std::optional<bool> running =
            busNameHasOwner(*address, akonadiServerBusName(lookup), busQuestionLimit);
        if (!running) {
            why = "Akonadi cannot be reached: the session bus does not answer.";
            return nullptr;
        }
        if (!*running) {
            why = "Akonadi is not running (its server is not on the session bus).";
            return nullptr;
        }
        // Qt's D-Bus connection then uses exactly this bus, and never starts one of its own.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        return openAkonadiStoreModule(candidates, options, why);
    };
}

}  // namespace tollvane::calendar
