/*
 * Exported entry point of the Akonadi module: mutes Qt's message output, then has openModuleStore,
 * given the error pointer, build an AkonadiStore from the loader's options and KDE's configuration
 * directory.
 */
#include "store/akonadi/akonadi_module.h"

#include <QtGlobal>
#include <type_traits>
#include <utility>

#include "store/akonadi/akonadi_store.h"
#include "store/akonadi/kde_settings.h"

namespace {

void discard(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

tollvane::calendar::CalendarStore* tollvane_open_akonadi_store(
    const tollvane::calendar::StoreModuleOptions* options, std::string* error) {
    using namespace tollvane::calendar;
    // Installed before the store is made, so messages from its session setup are dropped too.
    qInstallMessageHandler(discard);
    return openModuleStore(error, [&] {
        return std::make_unique<AkonadiStore>(
            AkonadiStoreOptions{serviceStoreOptions(*options), kdeConfigDir(options->environment)});
    });
}

// The signature the loader expects.
static_assert(
    std::is_same_v<decltype(&tollvane_open_akonadi_store), tollvane::calendar::OpenStoreFunction>);
