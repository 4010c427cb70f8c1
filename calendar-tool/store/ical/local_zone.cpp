/*
 * Works out the local zone's database name, and the TZ value that drops leap seconds, from the TZ
 * variable, the /etc/localtime link target and the first line of /etc/timezone. readZoneSources
 * gathers those raw values once. The other functions only inspect the ZoneSources they are handed,
 * so they can be tried on made-up inputs. Names are cut to what follows the last "zoneinfo/", lose
 * a leading posix/ or right/, and pass only when made of letters, digits and /_-+.
 */
#include "store/ical/local_zone.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "util/text.h"

namespace tollvane::calendar {

namespace {

constexpr std::string_view zoneinfoMarker = "zoneinfo/";
constexpr std::string_view leapSecondVariant = "right/";

// posix/ and right/ are variants of the same zones, under the same names.
std::string_view withoutVariant(std::string_view name) {
    for (std::string_view variant : {std::string_view("posix/"), leapSecondVariant}) {
        if (name.substr(0, variant.size()) == variant) name.remove_prefix(variant.size());
    }
    return name;
}

// "…/zoneinfo/Europe/Berlin" gives "Europe/Berlin"; a path elsewhere gives nothing.
std::string afterZoneinfo(std::string_view path) {
    // rfind takes the last marker, so only what follows the final "zoneinfo/" is kept.
    size_t at = path.rfind(zoneinfoMarker);
    if (at == std::string_view::npos) return {};
    return std::string(withoutVariant(path.substr(at + zoneinfoMarker.size())));
}

// Zone names are letters, digits and "/_-+"; a rule text like "CET-1CEST,M3.5.0" or
// "<+03>-3" has other characters or no letters in the right places.
bool looksLikeZoneName(std::string_view name) {
    // Absolute paths and any ".." are refused before the characters are checked.
    if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos) {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '/' || c == '_' || c == '-' || c == '+';
        if (!ok) return false;
    }
    return true;
}

std::string fromTzVariable(std::string_view value) {
    // A leading ':' is dropped first, so ":/usr/share/zoneinfo/Europe/Berlin" is handled as a
    // path.
    if (!value.empty() && value.front() == ':') value.remove_prefix(1);
    // A path is reduced by afterZoneinfo alone; one without "zoneinfo/" gives an empty name.
    if (!value.empty() && value.front() == '/') return afterZoneinfo(value);
    std::string name(withoutVariant(value));
    return looksLikeZoneName(name) ? name : std::string();
}

// Where in a zone name or path its leap-second variant directory starts, if it names one.
std::optional<size_t> leapSecondVariantAt(std::string_view zone) {
    if (zone.substr(0, leapSecondVariant.size()) == leapSecondVariant) return 0;
    const size_t marker = zone.rfind(zoneinfoMarker);
    if (marker == std::string_view::npos) return std::nullopt;
    const size_t at = marker + zoneinfoMarker.size();
    // The variant must follow the last marker directly; "/usr/share/zoneinfo/right/Europe/Berlin"
    // gives 20.
    if (zone.substr(at, leapSecondVariant.size()) != leapSecondVariant) return std::nullopt;
    return at;
}

}  // namespace

std::string localZoneName(const ZoneSources& sources) {
    // A set TZ decides alone, even when empty; the files are then not consulted.
    if (sources.tzVariable) return fromTzVariable(*sources.tzVariable);
    if (!sources.localtimeLink.empty()) {
        std::string name = afterZoneinfo(sources.localtimeLink);
        if (looksLikeZoneName(name)) return name;
    }
    std::string name = trimmed(sources.timezoneFile);
    return looksLikeZoneName(name) ? name : std::string();
}

std::optional<std::string> civilZoneVariable(const ZoneSources& sources) {
    if (sources.tzVariable) {
        std::string value = *sources.tzVariable;
        // A leading ':' is skipped when searching and kept in the result; ":right/Europe/Berlin"
        // loses 6 characters at 1 and gives ":Europe/Berlin".
        const size_t colon = value.substr(0, 1) == ":" ? 1 : 0;
        const auto at = leapSecondVariantAt(std::string_view(value).substr(colon));
        if (!at) return std::nullopt;
        return value.erase(colon + *at, leapSecondVariant.size());
    }
    // With TZ unset, only a link into a right/ directory needs a value, and it is the bare name
    // rather than the path.
    if (!leapSecondVariantAt(sources.localtimeLink)) return std::nullopt;
    std::string name = afterZoneinfo(sources.localtimeLink);
    if (!looksLikeZoneName(name)) return std::nullopt;
    return name;
}

ZoneSources readZoneSources() {
    ZoneSources sources;
    if (const char* tz = std::getenv("TZ")) sources.tzVariable = tz;
    std::error_code error;
    // The error_code form leaves localtimeLink empty for a missing file or one that is not a link,
    // instead of throwing.
    auto target = std::filesystem::read_symlink("/etc/localtime", error);
    if (!error) sources.localtimeLink = target.string();
    std::ifstream file("/etc/timezone");
    // Only the first line is read; a missing file leaves the string empty.
    std::getline(file, sources.timezoneFile);
    return sources;
}

}  // namespace tollvane::calendar
