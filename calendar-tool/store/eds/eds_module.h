// The entry point of the module that holds the EDS store (see store/store_module.h and
// eds_row.h, which names the module and this symbol).
#pragma once

#include <string>

#include "store/calendar_store.h"
#include "store/store_module.h"

// An OpenStoreFunction: makes an EdsStore (see EdsStore's constructor). Silences GLib's log
// output for the rest of the process: this tool writes nothing to standard error.
extern "C" __attribute__((visibility("default"))) tollvane::calendar::CalendarStore*
tollvane_open_eds_store(const tollvane::calendar::StoreModuleOptions* options, std::string* error);
