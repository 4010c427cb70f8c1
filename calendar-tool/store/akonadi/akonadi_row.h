// The Akonadi store's row of the store table (store_table.h): tried first on a KDE desktop,
// serving when Akonadi's server is on the session bus, made by the module that holds the
// store, so that runs another store serves never load Qt and KDE's libraries. Akonadi is
// never started. Linked into the tool itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "store/environment.h"
#include "store/store_table.h"

namespace tollvane::calendar {

// The bus name the Akonadi server owns while it runs: org.freedesktop.Akonadi, followed by
// ".<instance>" when AKONADI_INSTANCE names an instance of it.
std::string akonadiServerBusName(const EnvironmentLookup& lookup);

// How long the bus may take to say whether the server runs.
inline constexpr std::chrono::seconds akonadiBusQuestionLimit{3};

// Readies the process for Akonadi (useSessionBus), then asks the bus whether the server
// runs, within akonadiBusQuestionLimit. None when it runs, else the sentence saying why
// Akonadi cannot serve: no bus or an address that is not valid, a bus that does not answer,
// a server that is not running.
std::optional<std::string> prepareAkonadi(const EnvironmentLookup& lookup);

// Name "akonadi", home desktop KDE, detected when a valid session bus address has something
// listening (the server itself is asked in prepareAkonadi, so a run asks the bus once), in
// the module tollvane-calendar-akonadi.so of the package tollvane-akonadi.
StoreRow akonadiStoreRow();

}  // namespace tollvane::calendar
