// Asking the session bus whether a service runs, without a D-Bus library: a handful of
// system calls and two messages, so that looking for a store costs a run almost nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tollvane::calendar {

// Whether `name` has an owner on the bus at `address` (a D-Bus server address; its unix
// path= and abstract= entries are tried in turn). Asks the bus with NameHasOwner, which
// never starts a service. None when no entry could be connected to, authenticated with and
// asked within `limit` (wall-clock time for the whole conversation).
std::optional<bool> busNameHasOwner(const std::string& address, const std::string& name,
                                    std::chrono::milliseconds limit);

}  // namespace tollvane::calendar
