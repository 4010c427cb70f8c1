/*
 * Exports the loader's entry point. It builds an EdsStore from the loader's options through
 * openModuleStore, after first sending all GLib log output to a writer that drops it.
 */
#include "store/eds/eds_module.h"

#include <glib.h>

#include <type_traits>
#include <utility>

#include "store/eds/eds_store.h"

namespace {

GLogWriterOutput discard(GLogLevelFlags, const GLogField*, gsize, gpointer) {
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

tollvane::calendar::CalendarStore* tollvane_open_eds_store(
    const tollvane::calendar::StoreModuleOptions* options, std::string* error) {
    using namespace tollvane::calendar;
    // A function-local static, so the writer is installed once per process however often the
    // module is opened.
    static const bool silenced = [] {
        g_log_set_writer_func(discard, nullptr, nullptr);
        return true;
    }();
    (void)silenced;
    return openModuleStore(
        error, [&] { return std::make_unique<EdsStore>(serviceStoreOptions(*options)); });
}

// The signature the loader expects.
static_assert(
    std::is_same_v<decltype(&tollvane_open_eds_store), tollvane::calendar::OpenStoreFunction>);
