#include "store/session_bus.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace tollvane::calendar {
namespace {

namespace fs = std::filesystem;

bool isSocket(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A D-Bus address value with its %XX escapes undone; none when an escape is broken.
std::optional<std::string> unescaped(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            text += value[i];
            continue;
        }
        if (i + 2 >= value.size()) return std::nullopt;
        const int high = hexDigit(value[i + 1]);
        const int low = hexDigit(value[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return text;
}

struct BusEntry {
    std::string transport;
    std::vector<std::pair<std::string, std::string>> pairs;  // values unescaped
};

// The entries of `address`; none when it is not valid (see busAddressValid).
std::optional<std::vector<BusEntry>> parsed(const std::string& address) {
    std::vector<BusEntry> entries;
    std::stringstream texts(address);
    for (std::string text; std::getline(texts, text, ';');) {
        if (text.empty()) continue;
        const auto colon = text.find(':');
        if (colon == std::string::npos || colon == 0) return std::nullopt;
        BusEntry entry{text.substr(0, colon), {}};
        std::stringstream pairs(text.substr(colon + 1));
        for (std::string pair; std::getline(pairs, pair, ',');) {
            const auto equals = pair.find('=');
            if (equals == std::string::npos || equals == 0) return std::nullopt;
            auto value = unescaped(pair.substr(equals + 1));
            if (!value) return std::nullopt;
            entry.pairs.emplace_back(pair.substr(0, equals), std::move(*value));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool connects(const std::string& name, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;  // an abstract name starts with a NUL
    if (name.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               name.size() + (abstract ? 0 : 1));
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

std::optional<std::string> sessionBusAddress(const EnvironmentLookup& lookup) {
    if (auto address = nonEmptyVariable(lookup, "DBUS_SESSION_BUS_ADDRESS")) {
        if (address->rfind("autolaunch:", 0) == 0) return std::nullopt;
        return address;
    }
    if (auto runtime = nonEmptyVariable(lookup, "XDG_RUNTIME_DIR")) {
        const fs::path bus = fs::path(*runtime) / "bus";
        if (isSocket(bus)) return "unix:path=" + bus.string();
    }
    return std::nullopt;
}

bool busAddressValid(const std::string& address) {
    return parsed(address).has_value();
}

bool busListening(const std::string& address) {
    const auto entries = parsed(address);
    if (!entries) return false;
    for (const auto& entry : *entries) {
        if (entry.transport != "unix") return true;
        for (const auto& [key, value] : entry.pairs) {
            if ((key == "path" && connects(value, false)) ||
                (key == "abstract" && connects(value, true))) {
                return true;
            }
        }
    }
    return false;
}

std::optional<std::string> useSessionBus(const EnvironmentLookup& lookup,
                                         const std::string& title) {
    const std::optional<std::string> address = sessionBusAddress(lookup);
    if (!address) {
        return title +
               " cannot be reached: there is no session bus (DBUS_SESSION_BUS_ADDRESS is not "
               "set).";
    }
    if (!busAddressValid(*address)) {
        return title +
               " cannot be reached: the session bus address in DBUS_SESSION_BUS_ADDRESS is "
               "not valid.";
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    return std::nullopt;
}

}  // namespace tollvane::calendar
