/*
 * Describes Akonadi's row of the store table: the server's bus name, a cheap detection that only
 * checks that something listens at the session bus address, and a preparation step that asks the
 * bus whether the server's name is owned.
 */
#include "store/akonadi/akonadi_row.h"

#include "store/session_bus.h"

namespace tollvane::calendar {

namespace {

constexpr char title[] = "Akonadi";

}  // namespace

std::string akonadiServerBusName(const EnvironmentLookup& lookup) {
    std::string name = "org.freedesktop.Akonadi";
    // Example: AKONADI_INSTANCE=work gives org.freedesktop.Akonadi.work; with no instance named,
    // the plain name stays.
    if (auto instance = nonEmptyVariable(lookup, "AKONADI_INSTANCE")) name += "." + *instance;
    return name;
}

std::optional<std::string> prepareAkonadi(const EnvironmentLookup& lookup) {
    if (auto reason = useSessionBus(lookup, title)) return reason;
    // The address is dereferenced only after useSessionBus gave no reason; none means the bus did
    // not answer within the limit, false that nobody owns the name.
    const std::optional<bool> running = busNameHasOwner(
        *sessionBusAddress(lookup), akonadiServerBusName(lookup), akonadiBusQuestionLimit);
    if (!running)
        return std::string(title) + " cannot be reached: the session bus does not answer.";
    if (!*running)
        return std::string(title) + " is not running (its server is not on the session bus).";
    return std::nullopt;
}

StoreRow akonadiStoreRow() {
    return {.name = "akonadi",
            .title = title,
            .homeDesktop = "KDE",
            .detect =
                [](const EnvironmentLookup& lookup) {
                    const std::optional<std::string> address = sessionBusAddress(lookup);
                    return address && busListening(*address);
                },
            .prepare = prepareAkonadi,
            .module = {"tollvane-calendar-akonadi.so", "tollvane_open_akonadi_store",
                       "tollvane-akonadi"}};
}

}  // namespace tollvane::calendar
