/*
 * Decides whether EDS can serve the run and opens its store only then, so GLib is loaded just when
 * it is used. sessionBusAddress picks a bus address from the environment. busListening and
 * registryServiceInstalled check that bus with plain system calls. openEdsStoreModule then dlopens
 * the first module candidate and calls its entry symbol. edsStoreFactory wraps these steps in a
 * closure that owns the lookup, candidates and options, so each call reads the environment afresh.
 */
#include "store/eds_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <utility>

#include "store/eds/eds_module.h"

#ifndef TOLLVANE_EDS_MODULE_RELATIVE_DIR
// The build may define this path; it is joined to the executable's directory and normalized in
// edsModuleCandidates.
#define TOLLVANE_EDS_MODULE_RELATIVE_DIR "../lib/tollvane"
#endif

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;

// stat follows symbolic links, so a link to a socket counts; a missing path is false.
bool isSocket(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A D-Bus address value with its %XX escapes undone.
std::string unescaped(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A '%' needs two characters after it; a '%' near the end is copied as it stands. For
        // example "%2f" becomes '/'.
        if (value[i] == '%' && i + 2 < value.size()) {
            text += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            text += value[i];
        }
    }
    return text;
}

bool connects(const std::string& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // For a path name, the zero-filled sun_path supplies the terminating NUL, so the size check
    // leaves room for it. An abstract name instead gives up its first byte to the leading NUL.
    const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
    if (name.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The address length counts the terminator for a path but not for an abstract name, where
    // every byte after the family is part of the name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               name.size() + (abstract ? 0 : 1));
    // The socket only tests whether something accepts; it is closed at once whatever connect
    // returned.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

std::optional<std::string> sessionBusAddress(const EnvironmentLookup& lookup) {
    if (auto address = nonEmptyVariable(lookup, "DBUS_SESSION_BUS_ADDRESS")) {
        // An autolaunch address gives none at once, without falling back to XDG_RUNTIME_DIR.
        if (address->rfind("autolaunch:", 0) == 0) return std::nullopt;
        return address;
    }
    if (auto runtime = nonEmptyVariable(lookup, "XDG_RUNTIME_DIR")) {
        const fs::path bus = fs::path(*runtime) / "bus";
        if (isSocket(bus)) return "unix:path=" + bus.string();
    }
    return std::nullopt;
}

bool busListening(const std::string& address) {
    std::stringstream entries(address);
    std::string entry;
    // Entries are separated by ';' and tried in order; an entry without ':' is skipped. A unix
    // entry with no reachable path or abstract socket falls through to the next entry.
    while (std::getline(entries, entry, ';')) {
        const auto colon = entry.find(':');
        if (colon == std::string::npos) continue;
        // The first non-unix transport ends the search with true, untried.
        if (entry.substr(0, colon) != "unix") return true;
        std::stringstream pairs(entry.substr(colon + 1));
        std::string pair;
        while (std::getline(pairs, pair, ',')) {
            const auto equals = pair.find('=');
            if (equals == std::string::npos) continue;
            const std::string key = pair.substr(0, equals);
            const std::string value = unescaped(pair.substr(equals + 1));
            if ((key == "path" && connects(value, false)) ||
                (key == "abstract" && connects(value, true))) {
                return true;
            }
        }
    }
    return false;
}

bool registryServiceInstalled(const EnvironmentLookup& lookup) {
    std::vector<fs::path> dataDirs;
    // The user's data directory comes first: XDG_DATA_HOME, or else HOME/.local/share, with none
    // when both are unset. The system directories follow, with empty pieces of XDG_DATA_DIRS
    // dropped.
    if (auto home = nonEmptyVariable(lookup, "XDG_DATA_HOME")) {
        dataDirs.emplace_back(*home);
    } else if (auto userHome = nonEmptyVariable(lookup, "HOME")) {
        dataDirs.push_back(fs::path(*userHome) / ".local" / "share");
    }
    std::stringstream dirs(
        nonEmptyVariable(lookup, "XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share"));
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty()) dataDirs.emplace_back(dir);
    }
    // The registry's bus name carries an interface version ("...Sources5"), so any version.
    constexpr std::string_view prefix = "org.gnome.evolution.dataserver.Sources";
    for (const auto& dir : dataDirs) {
        DIR* services = ::opendir((dir / "dbus-1" / "services").c_str());
        if (services == nullptr) continue;
        bool found = false;
        // The directory is read to its end before it is closed, so the handle is released even
        // after a match.
        while (const dirent* entry = ::readdir(services)) {
            const std::string_view name = entry->d_name;
            if (name.starts_with(prefix) && name.ends_with(".service")) found = true;
        }
        ::closedir(services);
        if (found) return true;
    }
    return false;
}

std::vector<fs::path> edsModuleCandidates(const fs::path& executable) {
    const fs::path dir = executable.parent_path();
    return {(dir / TOLLVANE_EDS_MODULE_RELATIVE_DIR / edsModuleFileName).lexically_normal(),
            dir / edsModuleFileName};
}

std::unique_ptr<CalendarStore> openEdsStoreModule(const std::vector<fs::path>& candidates,
                                                  const EdsStoreOptions& options,
                                                  std::string& why) {
    // Only the first candidate that exists is tried. A dlopen failure or a missing symbol ends the
    // search rather than moving to the next file, and the handle is never closed.
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (!fs::exists(candidate, error)) continue;
        void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            why =
                std::string("Evolution Data Server support cannot be loaded: ") + ::dlerror() + ".";
            return nullptr;
        }
        auto open = reinterpret_cast<OpenEdsStoreFunction>(::dlsym(module, openEdsStoreSymbol));
        if (open == nullptr) {
            why = "Evolution Data Server support cannot be loaded: " + candidate.string() +
                  " is not the module of this tool.";
            return nullptr;
        }
        // The module's function fills `why` itself when it returns null.
        std::unique_ptr<CalendarStore> store(open(&options, &why));
        return store;
    }
    why = "Evolution Data Server support is not installed (" + std::string(edsModuleFileName) +
          " is missing).";
    return nullptr;
}

std::function<std::unique_ptr<CalendarStore>(bool, std::string&)> edsStoreFactory(
    EnvironmentLookup lookup, std::vector<fs::path> moduleCandidates, EdsStoreOptions options) {
    return [lookup = std::move(lookup), candidates = std::move(moduleCandidates),
            options = std::move(options)](bool probing,
                                          std::string& why) -> std::unique_ptr<CalendarStore> {
        const std::optional<std::string> address = sessionBusAddress(lookup);
        if (!address) {
            why =
                "Evolution Data Server cannot be reached: there is no session bus "
                "(DBUS_SESSION_BUS_ADDRESS is not set).";
            return nullptr;
        }
        // A probing run gives up silently, leaving `why` untouched. An explicit choice skips these
        // checks, so the module reports EDS's own failure.
        if (probing && (!busListening(*address) || !registryServiceInstalled(lookup))) {
            return nullptr;
        }
        // GLib then uses exactly this bus, and never starts one of its own.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
        return openEdsStoreModule(candidates, options, why);
    };
}

}  // namespace tollvane::calendar
