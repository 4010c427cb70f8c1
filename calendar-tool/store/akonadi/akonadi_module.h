// The entry point of the module that holds the Akonadi store. The store lives in a module of
// its own, opened only when Akonadi serves a run, so that other runs never load Qt, KDE
// Frameworks and Akonadi's libraries.
#pragma once

#include <memory>
#include <string>

#include "store/akonadi/akonadi_store.h"

namespace tollvane::calendar {

// File name of the module, installed in the tool's library directory (and built beside the
// tool in the build tree).
inline constexpr char akonadiModuleFileName[] = "tollvane-calendar-akonadi.so";
inline constexpr char openAkonadiStoreSymbol[] = "tollvane_open_akonadi_store";

// Makes an AkonadiStore (see its constructor) on the calling thread. On failure returns null
// and sets *error to a readable sentence. The caller owns the store. Silences Qt's log output
// for the rest of the process: this tool writes nothing but its reply.
using OpenAkonadiStoreFunction = CalendarStore* (*)(const AkonadiStoreOptions* options,
                                                    std::string* error);

}  // namespace tollvane::calendar

// The module's one exported function, an OpenAkonadiStoreFunction.
extern "C" __attribute__((visibility("default"))) tollvane::calendar::CalendarStore*
tollvane_open_akonadi_store(const tollvane::calendar::AkonadiStoreOptions* options,
                            std::string* error);
