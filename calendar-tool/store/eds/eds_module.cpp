#include "store/eds/eds_module.h"

#include <glib.h>

#include <type_traits>

namespace {

GLogWriterOutput discard(GLogLevelFlags, const GLogField*, gsize, gpointer) {
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

tollvane::calendar::CalendarStore* tollvane_open_eds_store(
    const tollvane::calendar::EdsStoreOptions* options, std::string* error) {
    static const bool silenced = [] {
        g_log_set_writer_func(discard, nullptr, nullptr);
        return true;
    }();
    (void)silenced;
    try {
        return new tollvane::calendar::EdsStore(*options);
    } catch (const std::exception& failure) {
        *error = failure.what();
        return nullptr;
    }
}

// The signature the loader expects.
static_assert(
    std::is_same_v<decltype(&tollvane_open_eds_store), tollvane::calendar::OpenEdsStoreFunction>);
