/*
 * Decides whether the EDS store can serve this run, and builds its row in the store table.
 * Detection needs three things, checked in order: a session bus address, something listening at
 * it, and a source-registry service file in an XDG data directory. The row names the module file
 * and its entry symbol.
 */
#include "store/eds/eds_row.h"

#include <dirent.h>

#include <filesystem>
#include <sstream>
#include <string_view>
#include <vector>

#include "store/session_bus.h"

namespace tollvane::calendar {

namespace fs = std::filesystem;

bool registryServiceInstalled(const EnvironmentLookup& lookup) {
    std::vector<fs::path> dataDirs;
    // The user's data directory is searched before the system ones.
    if (auto home = nonEmptyVariable(lookup, "XDG_DATA_HOME")) {
        dataDirs.emplace_back(*home);
    } else if (auto userHome = nonEmptyVariable(lookup, "HOME")) {
        dataDirs.push_back(fs::path(*userHome) / ".local" / "share");
    }
    // Empty entries are skipped; without a value, the two standard system directories are used.
    std::stringstream dirs(
        nonEmptyVariable(lookup, "XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share"));
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty()) dataDirs.emplace_back(dir);
    }
    // The registry's bus name carries an interface version ("...Sources5"), so any version.
    constexpr std::string_view prefix = "org.gnome.evolution.dataserver.Sources";
    for (const auto& dir : dataDirs) {
        // A services directory that cannot be opened is passed over.
        DIR* services = ::opendir((dir / "dbus-1" / "services").c_str());
        if (services == nullptr) continue;
        bool found = false;
        while (const dirent* entry = ::readdir(services)) {
            const std::string_view name = entry->d_name;
            if (name.starts_with(prefix) && name.ends_with(".service")) found = true;
        }
        ::closedir(services);
        if (found) return true;
    }
    return false;
}

bool edsDetected(const EnvironmentLookup& lookup) {
    const std::optional<std::string> address = sessionBusAddress(lookup);
    // Short-circuits, so the directories are scanned only when a bus address exists and something
    // listens there.
    return address && busListening(*address) && registryServiceInstalled(lookup);
}

StoreRow edsStoreRow() {
    const std::string title = "Evolution Data Server";
    return {.name = "eds",
            .title = title,
            .detect = edsDetected,
            .prepare =
                [title](const EnvironmentLookup& lookup) { return useSessionBus(lookup, title); },
            .module = {"tollvane-calendar-eds.so", "tollvane_open_eds_store"}};
}

}  // namespace tollvane::calendar
