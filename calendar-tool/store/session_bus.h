// The session bus as a store on it finds it: with a few system calls and at most two
// messages, without D-Bus or GLib, so that runs another store serves pay nothing for it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "store/environment.h"

namespace tollvane::calendar {

// The session bus a client would use: $DBUS_SESSION_BUS_ADDRESS, else
// "unix:path=$XDG_RUNTIME_DIR/bus" when that socket exists. None when neither names a bus,
// and for "autolaunch:" addresses: this tool never starts a bus. The address is returned as
// given; see busAddressValid.
std::optional<std::string> sessionBusAddress(const EnvironmentLookup& lookup);

// Whether `address` reads as a D-Bus address: entries "transport:key=value,..." separated by
// ';', every '%' starting an escape of two hexadecimal digits.
bool busAddressValid(const std::string& address);

// Whether something accepts connections at one of the address's unix sockets (path= or
// abstract=). Other transports are not tried and count as listening; an address that is not
// valid is not listening.
bool busListening(const std::string& address);

// Whether `name` has an owner on the bus at `address`: asked of the bus itself with
// NameHasOwner, which never starts a service, over the address's first unix socket (path= or
// abstract=) that accepts. None when the address is not valid, no socket accepts, or the bus
// has not authenticated and answered within `limit` (wall-clock time for the whole
// conversation).
std::optional<bool> busNameHasOwner(const std::string& address, const std::string& name,
                                    std::chrono::milliseconds limit);

// Readies the process for a store that talks to the session bus: sets
// DBUS_SESSION_BUS_ADDRESS to the bus of sessionBusAddress, so that the store's libraries use
// exactly that bus and never start one. Returns none when there is such a bus, else the
// sentence saying why `title` cannot be reached (no bus, or an address that is not valid).
std::optional<std::string> useSessionBus(const EnvironmentLookup& lookup, const std::string& title);

}  // namespace tollvane::calendar
