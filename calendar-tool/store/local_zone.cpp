/*
 * Works out the local zone's database name from three sources in turn: TZ, the target of the
 * /etc/localtime symlink, then the first line of /etc/timezone. readZoneSources gathers them and
 * localZoneName chooses among them. An empty string means no usable name. When TZ is set it alone
 * decides, even if it holds a rule text and so gives nothing.
 */
#include "store/local_zone.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "util/text.h"

namespace tollvane::calendar {

namespace {

// "…/zoneinfo/Europe/Berlin" gives "Europe/Berlin"; a path elsewhere gives nothing.
std::string afterZoneinfo(std::string_view path) {
    const std::string_view marker = "zoneinfo/";
    // rfind makes the last "zoneinfo/" count, whatever directories come before it.
    size_t at = path.rfind(marker);
    if (at == std::string_view::npos) return {};
    std::string_view name = path.substr(at + marker.size());
    // posix/ and right/ are variants of the same zones.
    for (std::string_view variant : {"posix/", "right/"}) {
        // Each prefix is removed at most once, posix/ first and then right/.
        if (name.substr(0, variant.size()) == variant) name.remove_prefix(variant.size());
    }
    return std::string(name);
}

// Zone names are letters, digits and "/_-+"; a rule text like "CET-1CEST,M3.5.0" or
// "<+03>-3" has other characters or no letters in the right places.
bool looksLikeZoneName(std::string_view name) {
    // Absolute paths and ".." steps are refused, whatever their characters.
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
    // A leading ':' is dropped. An absolute path after it is judged only by what follows
    // "zoneinfo/".
    if (!value.empty() && value.front() == ':') value.remove_prefix(1);
    if (!value.empty() && value.front() == '/') return afterZoneinfo(value);
    std::string name(value);
    return looksLikeZoneName(name) ? name : std::string();
}

}  // namespace

std::string localZoneName(const ZoneSources& sources) {
    if (sources.tzVariable) return fromTzVariable(*sources.tzVariable);
    if (!sources.localtimeLink.empty()) {
        // Only the text after "zoneinfo/" is used, so relative link targets such as
        // "../usr/share/zoneinfo/Europe/Berlin" work too.
        std::string name = afterZoneinfo(sources.localtimeLink);
        if (looksLikeZoneName(name)) return name;
    }
    std::string name = trimmed(sources.timezoneFile);
    return looksLikeZoneName(name) ? name : std::string();
}

ZoneSources readZoneSources() {
    ZoneSources sources;
    if (const char* tz = std::getenv("TZ")) sources.tzVariable = tz;
    std::error_code error;
    auto target = std::filesystem::read_symlink("/etc/localtime", error);
    if (!error) sources.localtimeLink = target.string();
    std::ifstream file("/etc/timezone");
    // Only the first line is read. A missing file leaves the text empty, which gives no name.
    std::getline(file, sources.timezoneFile);
    return sources;
}

}  // namespace tollvane::calendar
