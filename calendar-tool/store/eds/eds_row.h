// The EDS store's row of the store table (store_table.h): detected when its source registry
// can answer on the session bus, made by the module that holds the store, so that runs
// another store serves never load GLib and EDS's libraries. Linked into the tool itself.
#pragma once

#include "store/environment.h"
#include "store/store_table.h"

namespace tollvane::calendar {

// Whether a D-Bus service file of EDS's source registry is installed in a services
// directory below $XDG_DATA_HOME or $XDG_DATA_DIRS (defaults as the XDG base directory
// specification says), i.e. whether the bus can start the registry.
bool registryServiceInstalled(const EnvironmentLookup& lookup);

// Whether EDS can answer this run: a valid session bus address (see session_bus.h) where
// something listens, and an installed registry service.
bool edsDetected(const EnvironmentLookup& lookup);

// Name "eds", detected by edsDetected, prepared by useSessionBus, in the module
// tollvane-calendar-eds.so.
StoreRow edsStoreRow();

}  // namespace tollvane::calendar
