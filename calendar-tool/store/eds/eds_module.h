// The entry point of the module that holds the EDS store. The store lives in a module of
// its own, opened only when EDS serves a run, so that runs served by the vdir store never
// load GLib, GIO and the rest of EDS's libraries.
#pragma once

#include <memory>
#include <string>

#include "store/eds/eds_store.h"

namespace tollvane::calendar {

// File name of the module, installed in the tool's library directory (and built beside the
// tool in the build tree).
inline constexpr char edsModuleFileName[] = "tollvane-calendar-eds.so";
inline constexpr char openEdsStoreSymbol[] = "tollvane_open_eds_store";

// Makes an EdsStore (see EdsStore's constructor). On failure returns null and sets *error to
// a readable sentence. The caller owns the store. Silences GLib's log output for the rest of
// the process: this tool writes nothing to standard error.
using OpenEdsStoreFunction = CalendarStore* (*)(const EdsStoreOptions* options, std::string* error);

}  // namespace tollvane::calendar

// The module's one exported function, an OpenEdsStoreFunction.
extern "C" __attribute__((visibility("default"))) tollvane::calendar::CalendarStore*
tollvane_open_eds_store(const tollvane::calendar::EdsStoreOptions* options, std::string* error);
