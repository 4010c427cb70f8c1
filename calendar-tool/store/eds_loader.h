// Finding EDS without paying for it: the session bus is looked for with a few system calls,
// and the module holding the EDS store (and with it GLib and EDS's libraries) is loaded
// only when EDS is to serve the run.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/calendar_store.h"
#include "store/eds/eds_store.h"
#include "store/environment.h"

namespace tollvane::calendar {

// The session bus a client would use: $DBUS_SESSION_BUS_ADDRESS, else
// "unix:path=$XDG_RUNTIME_DIR/bus" when that socket exists. None when neither names a bus,
// and for "autolaunch:" addresses: this tool never starts a bus.
std::optional<std::string> sessionBusAddress(const EnvironmentLookup& lookup);

// Whether something accepts connections at one of the address's unix sockets (path= or
// abstract=). Other transports are not tried and count as listening.
bool busListening(const std::string& address);

// Whether a D-Bus service file of EDS's source registry is installed in a services
// directory below $XDG_DATA_HOME or $XDG_DATA_DIRS (defaults as the XDG base directory
// specification says), i.e. whether the bus can start the registry.
bool registryServiceInstalled(const EnvironmentLookup& lookup);

// Where the module may be: the tool's library directory relative to the executable, then
// the executable's own directory (the build tree).
std::vector<std::filesystem::path> edsModuleCandidates(const std::filesystem::path& executable);

// Loads the first module of `candidates` that exists (it stays loaded until the process
// ends) and opens the EDS store with `options`. Null with a readable sentence in `why` when
// there is no module or EDS does not answer.
std::unique_ptr<CalendarStore> openEdsStoreModule(
    const std::vector<std::filesystem::path>& candidates, const EdsStoreOptions& options,
    std::string& why);

// The EDS factory of a run (see StoreFactories): finds the bus and opens the store through
// the module. When probing (the automatic choice), a run without a bus, without a listening
// bus or without an installed registry service gives up before loading anything.
std::function<std::unique_ptr<CalendarStore>(bool probing, std::string& why)> edsStoreFactory(
    EnvironmentLookup lookup, std::vector<std::filesystem::path> moduleCandidates,
    EdsStoreOptions options);

}  // namespace tollvane::calendar
