// What KDE's own settings say about calendars, read without KDE's libraries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "store/environment.h"

namespace tollvane::calendar {

// The Akonadi collection id that KDE's calendar applications (KOrganizer, Kalendar, Merkuro)
// record as the default calendar: "Default Calendar" in group [Calendar] of
// calendarsupportrc, given here as that file's text. None when it is missing, not a number
// or not positive (KDE writes -1 for "none").
std::optional<std::int64_t> kdeDefaultCalendarId(std::string_view calendarSupportRc);

// KDE's configuration directory: $XDG_CONFIG_HOME, else $HOME/.config, else /.config. An
// empty lookup counts as no variables.
std::filesystem::path kdeConfigDir(const EnvironmentLookup& lookup);

}  // namespace tollvane::calendar
