// What the tool and a store module agree on. A store whose libraries most runs should not
// load (GLib and EDS, KDE's frameworks) lives in a module of its own, a shared object built
// from the same sources as the tool, opened only when that store serves a run (see
// module_loader.h). The module exports one function of type OpenStoreFunction.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "store/calendar_store.h"
#include "store/consent.h"
#include "store/environment.h"
#include "store/file_system.h"
#include "store/service_store.h"

namespace tollvane::calendar {

// What every store is given, whichever it is.
struct StoreModuleOptions {
    std::filesystem::path accessRecordFile;  // the same record guards every store
    std::shared_ptr<ConsentPrompt> prompt;   // none: nobody can be asked
    EnvironmentLookup environment;           // the run's environment; may be empty
    std::shared_ptr<FileSystem> files;       // the run's files and clock; none: the system's
};

// Where a store's module is, and the name of its entry function.
struct StoreModule {
    std::string fileName;     // e.g. "tollvane-calendar-eds.so"
    std::string entrySymbol;  // an OpenStoreFunction
    std::string package{};    // the package installing it when not the tool's own; may be empty
};

// Opens the module's store. On failure returns null and sets *error to a readable sentence
// of the module's own. The caller owns the store. Never throws.
// The options of a service store (EDS, Akonadi) that a module's `options` give.
inline ServiceStoreOptions serviceStoreOptions(const StoreModuleOptions& options) {
    ServiceStoreOptions service;
    service.accessRecordFile = options.accessRecordFile;
    service.prompt = options.prompt;
    if (options.files) service.files = options.files;
    return service;
}

using OpenStoreFunction = CalendarStore* (*)(const StoreModuleOptions* options, std::string* error);

// The body of a module's entry function: the store that `make` returns, or null with what it
// threw as the sentence.
template <typename Make>
CalendarStore* openModuleStore(std::string* error, Make make) {
    try {
        return make().release();
    } catch (const std::exception& failure) {
        *error = failure.what();
    } catch (...) {
        *error = "The store could not be opened.";
    }
    return nullptr;
}

}  // namespace tollvane::calendar
