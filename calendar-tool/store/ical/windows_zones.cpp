/*
 * Converts the UTF-8 Windows name to an ICU string, asks ICU for the zone database ID it maps to
 * and returns that ID as UTF-8. Empty input, an ICU error or an unmatched name give none.
 */
#include "store/ical/windows_zones.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace tollvane::calendar {

std::optional<std::string> zoneForWindowsName(std::string_view windowsName) {
    if (windowsName.empty()) return std::nullopt;
    const icu::UnicodeString windowsId = icu::UnicodeString::fromUTF8(
        icu::StringPiece(windowsName.data(), static_cast<int32_t>(windowsName.size())));
    icu::UnicodeString zoneId;
    UErrorCode status = U_ZERO_ERROR;
    // A null region asks ICU for the mapping that holds for the world as a whole, not for one
    // territory.
    icu::TimeZone::getIDForWindowsID(windowsId, nullptr, zoneId, status);
    if (U_FAILURE(status) || zoneId.isEmpty()) return std::nullopt;
    std::string name;
    zoneId.toUTF8String(name);
    return name;
}

}  // namespace tollvane::calendar
