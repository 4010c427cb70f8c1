#include "store/akonadi/akonadi_module.h"

#include <QtGlobal>
#include <type_traits>

namespace {

void discard(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

tollvane::calendar::CalendarStore* tollvane_open_akonadi_store(
    const tollvane::calendar::AkonadiStoreOptions* options, std::string* error) {
    qInstallMessageHandler(discard);
    try {
        return new tollvane::calendar::AkonadiStore(*options);
    } catch (const std::exception& failure) {
        *error = failure.what();
        return nullptr;
    }
}

// The signature the loader expects.
static_assert(std::is_same_v<decltype(&tollvane_open_akonadi_store),
                             tollvane::calendar::OpenAkonadiStoreFunction>);
