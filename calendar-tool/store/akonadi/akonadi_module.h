// The entry point of the module that holds the Akonadi store (see store/store_module.h and
// akonadi_row.h, which names the module and this symbol), so that other runs never load
// Qt, KDE Frameworks and Akonadi's libraries.
#pragma once

#include <string>

#include "store/calendar_store.h"
#include "store/store_module.h"

// An OpenStoreFunction: makes an AkonadiStore (see its constructor) on the calling thread,
// with KDE's configuration directory from the options' environment. Silences Qt's log output
// for the rest of the process: this tool writes nothing but its reply.
extern "C" __attribute__((visibility("default"))) tollvane::calendar::CalendarStore*
tollvane_open_akonadi_store(const tollvane::calendar::StoreModuleOptions* options,
                            std::string* error);
