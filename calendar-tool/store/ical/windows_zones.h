// Windows time zone names, as Outlook and Exchange write them in TZID parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tollvane::calendar {

// The zone database name that a Windows zone name stands for, as the Unicode CLDR maps them
// for the world region ("W. Europe Standard Time" gives "Europe/Berlin", "Eastern Standard
// Time" "America/New_York"). None for any other text, including zone database names.
// Thread-safe.
std::optional<std::string> zoneForWindowsName(std::string_view windowsName);

}  // namespace tollvane::calendar
