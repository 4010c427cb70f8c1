/*
 * Reads the default calendar id out of calendarsupportrc text with a line scan that tracks whether
 * the current group is [Calendar], and works out KDE's configuration directory from environment
 * variables. A later matching key replaces an earlier one, even when the later value is malformed.
 */
#include "store/akonadi/kde_settings.h"

#include <charconv>
#include <string>

namespace tollvane::calendar {
namespace {

// Strips spaces, tabs and carriage returns from both ends, so CRLF lines compare cleanly;
// all-blank text gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::int64_t> kdeDefaultCalendarId(std::string_view text) {
    std::optional<std::int64_t> found;
    bool inGroup = false;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, newline));
        // Drops the line and its newline; a last line without a newline empties the text and ends
        // the loop.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (line.starts_with('[')) {
            // Only an exact [Calendar] header opens the group; any other header closes it.
            inGroup = line == "[Calendar]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos) continue;
        // KConfig keys may carry a locale ("Key[de]"); the default calendar has none.
        if (trimmed(line.substr(0, equals)) != "Default Calendar") continue;
        const std::string_view value = trimmed(line.substr(equals + 1));
        std::int64_t id = 0;
        // The whole value must parse and be positive: "12abc" stops early and "-1" is not
        // positive, so both set none.
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id);
        // KConfig takes the last of repeated keys.
        found = error == std::errc{} && end == value.data() + value.size() && id > 0
                    ? std::optional<std::int64_t>(id)
                    : std::nullopt;
    }
    return found;
}

std::filesystem::path kdeConfigDir(const EnvironmentLookup& lookup) {
    // With no lookup function there is no HOME, so the result is the root's .config.
    if (!lookup) return "/.config";
    if (auto config = nonEmptyVariable(lookup, "XDG_CONFIG_HOME")) return *config;
    return std::filesystem::path(nonEmptyVariable(lookup, "HOME").value_or("/")) / ".config";
}

}  // namespace tollvane::calendar
