// The stores this tool can use, as a table: one row per store, saying how the store is
// named, how the automatic choice finds it on this desktop, and how it is made.
//
// Adding a store takes three things:
//   1. a wing of its own, store/<name>/, holding its CalendarStore (items go through the
//      iCalendar engine in store/ical, access through store/store_consent.h);
//   2. one row in storesOfThisTool (store_choice.cpp), usually made by a function of the wing
//      (see store/eds/eds_row.h);
//   3. when its libraries are heavy, a module: an entry function (store_module.h) in a shared
//      object that the one generic loader (module_loader.h) opens only for runs it serves.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/calendar_store.h"
#include "store/environment.h"
#include "store/store_module.h"

namespace tollvane::calendar {

struct StoreRow {
    std::string name{};   // as TOLLVANE_CALENDAR_STORE and "store =" in calendar.conf give it
    std::string title{};  // the store in sentences: "Evolution Data Server"

    // How the automatic choice finds the store (see chooseStore).
    // This store serves every run in which this variable is set and not empty.
    std::string claimingVariable{};
    // Tried before the other stores when XDG_CURRENT_DESKTOP names this desktop ("KDE").
    std::string homeDesktop{};
    // Whether the store answers on this desktop: quick, and it starts nothing. Empty: always;
    // the first such row serves the runs no other store answers.
    std::function<bool(const EnvironmentLookup&)> detect{};

    // How the store is made.
    // What the process needs first (e.g. useSessionBus): none when it may go on, else the
    // sentence saying why the store cannot serve. May be empty.
    std::function<std::optional<std::string>(const EnvironmentLookup&)> prepare{};
    // A store built into the tool: makes it. Empty for a store in a module.
    std::function<std::unique_ptr<CalendarStore>()> make{};
    StoreModule module{};  // a store in a module: used when `make` is empty
};

// Rows in the order the automatic choice tries them, other things equal.
using StoreTable = std::vector<StoreRow>;

}  // namespace tollvane::calendar
